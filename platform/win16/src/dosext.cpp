// Starting a program and waiting for it, file attributes and modes. A write past the file-size
// limit fails with an error, as on a full disk, instead of ending the process.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dospath.h"
#include "win16/dos.h"
#include "win16/dosext.h"

// Runs a program to completion in the current DOS directory and maps DOS file attributes onto host
// permission bits. Each function first translates its DOS paths with Host, then works on the host
// file; failures come back as -1, or as DOS error 2 from the two attribute functions.
extern char** environ;

namespace {

// The constructor runs during static initialization, so no call is needed. An ignored signal stays
// ignored across exec, so spawned programs inherit this.
struct IgnoreFileSizeSignal {
    IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }
} g_ignoreFileSizeSignal;

bool Host(const char* dos, std::string& host) {
    return dos && *dos && win16::DosToHost(dos, host);
}

} // namespace

int dos_spawnv(int mode, const char* path, const char* const* argv) {
    std::string host, cwd;
    struct stat st {};
    if (mode != P_WAIT || !Host(path, host) || ::stat(host.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0)
        return -1;
    if (!win16::DosToHost(win16::CurrentDirDos(), cwd)) return -1;
    std::vector<std::string> args{host};
    // Argument 0 is replaced by the host path. Testing argv[0] first keeps an empty list from
    // being read past its end.
    for (size_t i = 1; argv && argv[0] && argv[i]; ++i)
        args.emplace_back(argv[i]);
    // The pointers are taken only once args is complete, since growing it could move the strings.
    std::vector<char*> av;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is reported as shells do: signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

unsigned _dos_getfileattr(const char* path, unsigned* attrib) {
    std::string host;
    struct stat st {};
    if (!Host(path, host) || ::stat(host.c_str(), &st) != 0) return 2;
    unsigned a = S_ISDIR(st.st_mode) ? unsigned{_A_SUBDIR} : unsigned{_A_ARCH};
    if (!(st.st_mode & S_IWUSR)) a |= _A_RDONLY;
    if (attrib) *attrib = a;
    return 0;
}

unsigned _dos_setfileattr(const char* path, unsigned attrib) {
    std::string host;
    struct stat st {};
    if (!Host(path, host) || ::stat(host.c_str(), &st) != 0) return 2;
    mode_t m = st.st_mode & 07777;
    // Read-only clears write permission for everyone, but lifting it restores only the owner's:
    // 0666 becomes 0444, then 0644. Other attribute bits are ignored.
    m = (attrib & _A_RDONLY) ? (m & ~static_cast<mode_t>(0222)) : (m | S_IWUSR);
    return ::chmod(host.c_str(), m) == 0 ? 0 : 2;
}

int dos_copymode(const char* from, const char* to) {
    std::string a, b;
    struct stat st {};
    if (!Host(from, a) || !Host(to, b) || ::stat(a.c_str(), &st) != 0) return -1;
    return ::chmod(b.c_str(), st.st_mode & 07777) == 0 ? 0 : -1;
}
