// Tasks and starting programs: WinExec through posix_spawn, .pif files, the task handles.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "desktop.h"
#include "dospath.h"
#include "settings.h"
#include "text.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/program.h"

// Starts programs for WinExec and remembers their process ids. The command line is split into a
// program name and a tail, the name is resolved to a host file, and a .pif file is replaced by the
// program, directory and parameters it holds. Spawn then launches the file with an environment
// that carries cmdShow. Results of 32 and below are error codes, while a started child gets a
// number from 33 up, under which Started keeps its pid for Win16ExecPid.
extern char** environ;

namespace {

// The fields of a .pif file that matter here: program, start directory, parameters.
constexpr size_t kPifProgram = 0x24, kPifProgramLen = 63;
constexpr size_t kPifDirectory = 0x65, kPifDirectoryLen = 64;
constexpr size_t kPifParams = 0xA5, kPifParamsLen = 64;
// The parameters are the last field read, so 165 + 64 = 229 bytes is the shortest file that holds
// the three fields.
constexpr size_t kPifMin = kPifParams + kPifParamsLen;
constexpr size_t kPifMax = 4096;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Field(const std::vector<char>& pif, size_t at, size_t len) {
    std::string s(pif.data() + at, len);
    // A field that fills its whole length has no zero and is taken in full.
    size_t nul = s.find('\0');
    return Trim(nul == std::string::npos ? s : s.substr(0, nul));
}

bool HasExtension(const std::string& name, const char* ext) {
    size_t dot = name.rfind('.');
    size_t sep = name.find_last_of("\\:/");
    // A dot in a directory name is no extension: A.B\C has none.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
    return win16::IEquals(name.substr(dot), ext);
}

bool HasAnyExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t sep = name.find_last_of("\\:/");
    return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

bool ClimbsOut(const std::string& name) {
    size_t start = 0;
    for (;;) {
        size_t end = name.find('\\', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The host file of a program name: a bare or relative name lies in the program directory (it
// may not climb out of it), a name with a drive is a fully qualified DOS path (a drive's
// current directory is never used); never the current directory or a search path.
bool Resolve(std::string name, std::string& host) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    if (!HasAnyExtension(name)) name += ".EXE";
    bool qualified = name.size() > 1 && name[1] == ':';
    if (qualified ? name.size() < 3 || name[2] != '\\' : ClimbsOut(name)) return false;
    std::string dos =
        qualified ? name : win16::HostToDos(win16::ProgramDirHost()) + "\\" + name;
    struct stat st {};
    return win16::DosToHost(dos, host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::map<UINT, int>& Started() {
    static std::map<UINT, int> started;
    return started;
}

UINT Spawn(const std::string& host, const std::string& tail, const std::string& dir, UINT cmdShow) {
    if (::access(host.c_str(), X_OK) != 0) return 5;
    std::vector<std::string> env;
    std::string show = std::string(win16::SettingName(win16::Setting::CmdShow)) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, show.c_str(), show.size()) != 0) env.push_back(*e);
    env.push_back(show + std::to_string(cmdShow));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = host, arg1 = tail;
    std::vector<char*> argv{arg0.data()};
    if (!tail.empty()) argv.push_back(arg1.data()); // the tail reaches the child as one word
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // A group of its own, so the program and whatever it starts can be ended together.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, host.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    switch (rc) {
    case 0:
        break;
    case ENOEXEC:
        return 11;
    case EACCES:
    case EPERM:
        return 5;
    case ENOENT:
    case ENOTDIR:
        return 2;
    default:
        return 0;
    }
    Win16WatchChild(pid, {});
    // A handle-like result above 32 that leads back to the process.
    UINT result = static_cast<UINT>(33 + static_cast<unsigned>(pid) % (0xFFFFu - 33u));
    Started()[result] = pid;
    return result;
}

// A file of /proc, read with read(2): its process may end meanwhile, and a stream would throw
// on the ESRCH that reading then gives. Empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// True while a process of the group, other than one that has ended and waits to be reaped, is
// left. The group's leader is reaped here; orphans may be left to a parent that never reaps.
bool GroupAlive(int group) {
    Win16ChildExited(group, nullptr);
    if (::kill(-group, 0) != 0) return errno != ESRCH;
    DIR* d = ::opendir("/proc");
    if (!d) return true;
    bool alive = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat = ReadProcFile(std::string("/proc/") + e->d_name + "/stat");
        // pid (name) state ppid pgrp: the name may hold blanks and parentheses.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(d);
    return alive;
}

bool AwaitGroup(int group, DWORD ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (GroupAlive(group)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

} // namespace

UINT WinExec(LPCSTR cmdLine, UINT cmdShow) {
    if (!cmdLine) return 2;
    std::string line = Trim(cmdLine);
    size_t cut = line.find_first_of(" \t");
    std::string name = line.substr(0, cut);
    std::string tail = cut == std::string::npos ? "" : Trim(line.substr(cut));
    std::string host;
    if (!Resolve(name, host)) return 2;
    std::string dir;
    if (HasExtension(host, ".pif")) {
        std::ifstream in(host, std::ios::binary);
        std::vector<char> pif(kPifMax);
        in.read(pif.data(), static_cast<std::streamsize>(pif.size()));
        if (static_cast<size_t>(in.gcount()) < kPifMin) return 11;
        std::string program = Field(pif, kPifProgram, kPifProgramLen);
        std::string start = Field(pif, kPifDirectory, kPifDirectoryLen);
        // Parameters on the command line take the place of those in the file.
        if (tail.empty()) tail = Field(pif, kPifParams, kPifParamsLen);
        // A .pif that names another one is refused, so there is no chain to follow.
        if (program.empty() || HasExtension(program, ".pif")) return 11;
        if (!Resolve(program, host)) return 2;
        struct stat st {};
        if (!start.empty() && (!win16::DosToHost(start, dir) || ::stat(dir.c_str(), &st) != 0 ||
                               !S_ISDIR(st.st_mode)))
            return 3;
    }
    return Spawn(host, tail, dir, cmdShow);
}

int Win16ExecPid(UINT result) {
    auto it = Started().find(result);
    return it == Started().end() ? 0 : it->second;
}

BOOL Win16EndProgram(int pid, DWORD graceMs) {
    bool started = false;
    for (const auto& [result, p] : Started())
        if (p == pid) started = true;
    if (!started || pid <= 0) return FALSE;
    if (!GroupAlive(pid)) return TRUE;
    ::kill(-pid, SIGTERM);
    if (AwaitGroup(pid, graceMs)) return TRUE;
    ::kill(-pid, SIGKILL);
    return AwaitGroup(pid, 5000) ? TRUE : FALSE;
}

HTASK GetCurrentTask() {
    return win16::DesktopTask();
}

HINSTANCE Win16PreviousInstance() {
    return win16::DesktopPreviousInstance();
}

LPCSTR Win16DesktopError() {
    return win16::DesktopError();
}
