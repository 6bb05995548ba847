// DOS paths over host directories.
//
// WIN16_DRIVE_<L>  host directory of drive L: (C: defaults to the host root)
// WIN16_WINDIR     host directory of the Windows directory
#include "dospath.h"
#include "settings.h"
#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win16/dos.h"
#include "win16/kernel.h"

namespace win16 {
namespace {

// Translates between DOS paths and host paths through a table of 26 drives that is filled on first
// use and shared by the functions here. Components reduces a DOS path to a drive and a list of
// names, using that drive's current directory, and DosToHost walks those names down the host tree.
// HostToDos goes the other way by picking the drive whose root holds the path. The current drive
// and directories in the table decide how later relative paths resolve. The Windows, program and
// runtime directories are worked out separately from it.
struct DriveTable {
    std::array<std::string, 26> root; // host directory, "" when not mapped
    std::array<std::string, 26> cwd;  // current directory, DOS form without drive ("\A\B")
    unsigned current = 2;             // 0 = A:
    bool initialised = false;
};

bool IsDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

DriveTable& Drives() {
    static DriveTable t;
    if (t.initialised) return t;
    // Set before the table is filled, because HostToDos below calls Drives() again and must get
    // the table as it stands instead of starting over.
    t.initialised = true;
    for (int i = 0; i < 26; ++i) {
        std::string v = DriveSetting(static_cast<char>('A' + i));
        if (!v.empty()) t.root[i] = StripSlash(v);
        t.cwd[i] = "\\";
    }
    // C: thus has a root in every run, which makes the default current = 2 a mapped drive.
    if (t.root[2].empty()) t.root[2] = "/";
    // The current directory of C: follows the host's when it lies on C:.
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) {
        std::string dos = HostToDos(buf);
        if (dos.size() >= 2 && dos[1] == ':') {
            unsigned d =
                static_cast<unsigned>(std::toupper(static_cast<unsigned char>(dos[0])) - 'A');
            t.current = d;
            t.cwd[d] = dos.size() > 2 ? dos.substr(2) : "\\";
        }
    }
    return t;
}

// The first entry of dir whose name matches name case-insensitively, in the directory's order
// (read straight into a buffer on the stack: no allocation).
bool ScanFor(const std::string& dir, std::string_view name, std::string& found) {
    int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buf[8192];
    bool ok = false;
    for (ssize_t n; !ok && (n = ::getdents64(fd, buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            if (IEquals(e->d_name, name)) {
                found = e->d_name;
                ok = true;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

bool Exists(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

// Appends "/" and name to a host path ("" stands for the host root).
void Append(std::string& host, std::string_view name) {
    host += '/';
    host += name;
}

// Appends the entry of host that matches name: its exact spelling first, else the first entry
// that matches case-insensitively; false when there is none (host is then unchanged).
bool AppendEntry(std::string& host, std::string_view name) {
    size_t at = host.size();
    Append(host, name);
    if (Exists(host)) return true;
    host.resize(at);
    std::string found;
    if (!ScanFor(host, name, found)) return false;
    Append(host, found);
    return true;
}

// The host path of a DOS path as spelled: the drive's host directory ("" for the host root),
// then "/" and each DOS component (drive resolved, "." and ".." applied); base is the length of
// the drive's part.
bool Spelled(const std::string& dos, unsigned& drive, std::string& out, size_t& base) {
    DriveTable& t = Drives();
    std::string_view rest = dos;
    drive = t.current;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        drive = static_cast<unsigned>(std::toupper(static_cast<unsigned char>(rest[0])) - 'A');
        rest.remove_prefix(2);
    }
    if (drive >= 26 || t.root[drive].empty()) return false;
    const std::string& root = t.root[drive];
    out.clear();
    out.reserve(root.size() + t.cwd[drive].size() + rest.size() + 2);
    if (root != "/") out = root;
    base = out.size();
    auto add = [&out, base](std::string_view s) {
        while (!s.empty()) {
            size_t cut = s.find_first_of("\\/");
            std::string_view c = s.substr(0, cut);
            s = cut == std::string_view::npos ? std::string_view() : s.substr(cut + 1);
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                if (out.size() > base) out.resize(out.rfind('/'));
                continue;
            }
            Append(out, c);
        }
    };
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) add(t.cwd[drive]);
    add(rest);
    return true;
}

} // namespace

bool DosToHost(const std::string& dos, std::string& host) {
    unsigned drive;
    size_t base;
    std::string cur;
    if (dos.empty() || !Spelled(dos, drive, cur, base)) return false;
    if (cur.size() == base) {
        host = Drives().root[drive];
        return true;
    }
    // The path as spelled: when it exists, so does every directory on the way as spelled, which
    // is what matching component by component finds. Else, when its directory exists as
    // spelled, only the last component is looked for.
    if (Exists(cur)) {
        host = std::move(cur);
        return true;
    }
    size_t last = cur.rfind('/');
    std::string name = cur.substr(last + 1);
    cur.resize(last);
    if (last == base || Exists(cur)) {
        std::string found;
        Append(cur, ScanFor(cur, name, found) ? found : name);
        host = std::move(cur);
        return true;
    }
    std::string spelled = std::move(cur);
    Append(spelled, name);
    cur.assign(spelled, 0, base);
    for (size_t at = base + 1; at <= spelled.size();) {
        size_t end = std::min(spelled.find('/', at), spelled.size());
        std::string_view c(spelled.data() + at, end - at);
        if (!AppendEntry(cur, c)) {
            if (end < spelled.size()) return false;
            Append(cur, c);
        }
        at = end + 1;
    }
    host = std::move(cur);
    return true;
}

std::string HostToDos(const std::string& hostIn) {
    DriveTable& t = Drives();
    std::string host = StripSlash(hostIn);
    int best = -1;
    size_t bestLen = 0;
    for (int i = 0; i < 26; ++i) {
        const std::string& r = t.root[i];
        if (r.empty()) continue;
        // The test for / after the root keeps /srv/ab from matching a drive rooted at /srv/a.
        bool under =
            r == "/" || host == r || (host.compare(0, r.size(), r) == 0 && host[r.size()] == '/');
        // The longest root wins; of equal roots the lowest drive letter stays.
        if (under && (best < 0 || r.size() > bestLen)) {
            best = i;
            bestLen = r.size();
        }
    }
    if (best < 0) return "";
    std::string rest = t.root[best] == "/" ? host : host.substr(bestLen);
    std::string dos;
    dos += static_cast<char>('A' + best);
    dos += ':';
    if (rest.empty() || rest == "/") return dos + "\\";
    for (char ch : rest)
        dos += ch == '/' ? '\\' : ch;
    return dos;
}

namespace {

std::string RuntimeDirPath() {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && IsDir(x))
        return std::string(x) + "/win16";
    return "/tmp/win16-" + std::to_string(::getuid());
}

// Why the default Windows directory is refused, or "" (made when missing).
std::string DefaultWindowsDirFault(const std::string& dir) {
    if (std::string why = RuntimeDirFault(); !why.empty()) return "in a refused runtime directory";
    return PrivateDirFault(dir);
}

// One line for each directory refused: which it is and the settings that avoid it.
void SayRefused(const char* what, const std::string& dir, const std::string& why) {
    static std::vector<std::string> said;
    std::string line = std::string("win16: the ") + what + " " + dir + " is refused (" + why +
                       "); set XDG_RUNTIME_DIR to a directory of your own, or WIN16_WINDIR and "
                       "WIN16_DESKTOP\r\n";
    if (std::find(said.begin(), said.end(), line) != said.end()) return;
    said.push_back(line);
    OutputDebugString(line.c_str());
}

} // namespace

std::string PrivateDirFault(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
            ::lstat(dir.c_str(), &st) != 0)
            return std::string("cannot be made: ") + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != ::geteuid()) return "owned by another user";
    if (st.st_mode & 022) return "writable by others";
    return "";
}

std::string RuntimeDirHost() {
    return RuntimeDirPath();
}

std::string RuntimeDirFault() {
    std::string dir = RuntimeDirPath();
    std::string why = PrivateDirFault(dir);
    if (!why.empty()) SayRefused("runtime directory", dir, why);
    return why;
}

std::string WindowsDirHost() {
    static std::string dir;
    if (!dir.empty()) return dir;
    if (std::string w = GetSetting(Setting::WinDir); !w.empty()) {
        dir = StripSlash(w);
        ::mkdir(dir.c_str(), 0700);
    } else {
        dir = RuntimeDirPath() + "/WINDOWS";
        DefaultWindowsDirFault(dir); // made when it may be
    }
    return dir;
}

std::string WindowsDirFault() {
    std::string dir = WindowsDirHost();
    if (!GetSetting(Setting::WinDir).empty()) return "";
    if (std::string why = RuntimeDirFault(); !why.empty()) return "in a refused runtime directory";
    std::string why = PrivateDirFault(dir);
    if (!why.empty()) SayRefused("Windows directory", dir, why);
    return why;
}

bool InRefusedWindowsDir(const std::string& host) {
    std::string dir = WindowsDirHost();
    if (host.size() <= dir.size() || host[dir.size()] != '/' ||
        !IEquals(std::string_view(host).substr(0, dir.size()), dir))
        return false;
    return !WindowsDirFault().empty();
}

std::string ProgramDirHost() {
    static std::string dir;
    if (!dir.empty()) return dir;
    char buf[4096];
    // readlink adds no terminating zero, hence the byte kept free for the one written below.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return dir = ".";
    buf[n] = 0;
    std::string exe(buf);
    size_t slash = exe.rfind('/');
    dir = slash == 0 ? "/" : exe.substr(0, slash);
    return dir;
}

// Current drive and directory, for the DOS file functions.
unsigned CurrentDrive() {
    return Drives().current;
}

bool SetCurrentDrive(unsigned d) {
    DriveTable& t = Drives();
    // An unmapped drive is refused, so current keeps pointing at a drive with a root.
    if (d >= 26 || t.root[d].empty()) return false;
    t.current = d;
    return true;
}

bool SetCurrentDir(const std::string& dos) {
    unsigned drive;
    size_t base;
    std::string spelled, host;
    if (!Spelled(dos, drive, spelled, base)) return false;
    if (!DosToHost(dos, host) || !IsDir(host)) return false;
    std::string d = spelled.substr(base);
    for (char& c : d)
        if (c == '/') c = '\\';
    Drives().cwd[drive] = d.empty() ? "\\" : d;
    return true;
}

std::string CurrentDirDos() {
    DriveTable& t = Drives();
    std::string s;
    s += static_cast<char>('A' + t.current);
    s += ':';
    return s + t.cwd[t.current];
}

} // namespace win16
