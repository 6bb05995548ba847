/*
 * Starts programs with fork and execve, collects what they print and turns the way they ended into
 * one status number. RunProgram blocks until the program is done and reads its output through a
 * pipe; BackgroundProgram and Child return at once and let the program write to a file. All three
 * build a Command before forking, and their time limits are deadlines on the clock that NowMs
 * reads. A process can be reaped only once, so the two classes record it: BackgroundProgram keeps
 * the result in status_, while Child sets pid_ back to -1.
 */
#include "testing/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>

extern char** environ;

namespace kittest {

// Looks at each place where the text occurs and accepts it only between line boundaries. In
// "ab\nb\n" the line "b" is first met at 1, after an "a", and rejected; the search goes on from 2
// and accepts the one at 3. An empty line is found in empty output and in output that ends with a
// newline.
bool RunResult::Has(const std::string& line) const {
    size_t at = 0;
    while ((at = output.find(line, at)) != std::string::npos) {
        bool starts = at == 0 || output[at - 1] == '\n';
        size_t end = at + line.size();
        bool ends = end == output.size() || output[end] == '\n';
        if (starts && ends) return true;
        ++at;
    }
    return false;
}

namespace {

// Monotonic, so a change of the system's date neither shortens nor stretches a deadline. The value
// means nothing by itself; only differences count.
long long NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// This process's environment with the entries of extra added or replaced.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> vars;
    // Splits at the first "=", so a value may contain more of them: "A=b=c" gives the name A and
    // the value "b=c". An entry without "=" becomes a name with an empty value.
    auto add = [&](const std::string& entry) {
        size_t eq = entry.find('=');
        vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    };
    for (char** e = environ; *e; ++e)
        add(*e);
    // Added after environ, so that an entry here overwrites the inherited one of the same name; of
    // two with the same name in extra the later wins.
    for (const auto& e : extra)
        add(e);
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The argument and environment vectors of a program to execute.
struct Command {
    // The vectors hold bare pointers into path, args and envStrings, so path and args must outlive
    // the Command, and a copy of it would still point into the first one's envStrings. Since it is
    // complete before the fork, the child allocates nothing on its way to execve.
    Command(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env)
        : envStrings(Environment(env)) {
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> envStrings;
    std::vector<char*> argv, envp;
};

// Starts a command with its output going to out and its input coming from in; the child's pid,
// or -1.
pid_t Spawn(const std::string& path, Command& cmd, int out, int in) {
    pid_t pid = ::fork();
    // The parent leaves here, with -1 if the fork failed; below is the child alone, which either
    // becomes the program or ends with 127. dup2's copies lack the close-on-exec flag and so
    // survive execve.
    if (pid != 0) return pid;
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (in >= 0) ::dup2(in, 0);
    ::execve(path.c_str(), cmd.argv.data(), cmd.envp.data());
    ::_exit(127);
}

// Gives a signal's death a number of its own above 128: SIGKILL, signal 9, becomes 137.
int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int timeoutMs) {
    RunResult r;
    Command cmd(path, args, env);
    auto& argv = cmd.argv;
    auto& envp = cmd.envp;

    int fds[2];
    // Close-on-exec removes both pipe ends from the new program, which keeps only the copies made
    // on descriptors 1 and 2. A leftover write end there would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.output = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        r.output = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return r;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0); // no terminal: boxes stay headless
        ::execve(path.c_str(), argv.data(), envp.data());
        // Written to the pipe, so a path that cannot be executed shows up as this line in the
        // output together with status 127.
        const char msg[] = "exec failed\n";
        ssize_t n = ::write(2, msg, sizeof msg - 1);
        (void)n;
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first, as read reports the end only when no writer
    // is left. Output is drained before waitpid because a program blocked on a full pipe would
    // never end.
    long long deadline = NowMs() + timeoutMs;
    char buf[4096];
    for (;;) {
        long long left = deadline - NowMs();
        if (left <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        // Zero means poll ran out of time; the top of the loop then sees that the deadline has
        // passed and kills the program.
        if (n <= 0) continue;
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the output: the program and whatever inherited its descriptors have
        // closed them.
        if (got <= 0) break;
        r.output.append(buf, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    // Needed after a kill as well, since a killed child stays a zombie until it is collected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
    if (r.timedOut) r.output += "\n[killed after " + std::to_string(timeoutMs) + " ms]\n";
    return r;
}

// Nothing is reported back from the child: Started() tells only that the fork worked, and a failed
// execve appears later as status 127.
BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::string& outputFile) {
    Command cmd(path, args, env);
    auto& argv = cmd.argv;
    auto& envp = cmd.envp;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Opened for appending, so several programs can write to one file in turn without erasing
        // what is there.
        int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
    // Running() also reaps a program that has already ended, in which case there is nothing left
    // to kill.
    if (Running()) {
        Kill(SIGKILL);
        Wait(10000);
    }
}

void BackgroundProgram::Kill(int signal) {
    // A status_ of 0 or more means the process was reaped and its number may belong to another one
    // by now, so no signal is sent.
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

// Does more than ask: the call that finds the program ended reaps it and stores its status, and
// later calls answer from status_.
bool BackgroundProgram::Running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r != pid_) return true;
    // The last resort is 255 and not -1, because a negative status_ stands for "not collected
    // yet".
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 255;
    return false;
}

// Polls Running() every 5 ms. A program that outlasts the time is left running, unlike with
// Child::Wait; -1 is also the answer when it never started.
int BackgroundProgram::Wait(int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    while (Running()) {
        if (NowMs() >= deadline) return -1;
        ::usleep(5000);
    }
    return status_;
}

std::string ReadProcFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    // Read until nothing comes, as files in /proc report a size of 0 and cannot be sized
    // beforehand.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

int KillProcessesWithEnvironment(const std::string& entry) {
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Only names that are numbers throughout are processes; "self" or "meminfo" leave *end on
        // a letter. The caller's own process is spared even if it holds the entry.
        if (*end || pid <= 0 || pid == ::getpid()) continue;
        std::string env = ReadProcFile(std::string("/proc/") + d->d_name + "/environ");
        size_t at = 0;
        // The entries are separated by NUL bytes and compared whole, so "A=1" does not match a
        // process with "A=10". An environ that cannot be read comes back empty and matches
        // nothing.
        while (at < env.size()) {
            size_t nul = env.find('\0', at);
            if (nul == std::string::npos) nul = env.size();
            if (env.compare(at, nul - at, entry) == 0) {
                if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
                break;
            }
            at = nul + 1;
        }
    }
    ::closedir(proc);
    return killed;
}

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& outputFile,
             const std::string& inputFile)
    : outputFile_(outputFile) {
    // Both files are opened in the parent, so a failure keeps the program from starting and
    // Started() is false. The output file is emptied first.
    int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = ::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    Command cmd(path, args, env);
    if (out >= 0 && in >= 0) pid_ = Spawn(path, cmd, out, in);
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
}

Child::~Child() {
    // A time of 0 means one look and then SIGKILL, so the destructor does not wait for the program
    // to finish by itself.
    if (pid_ > 0) Wait(0);
}

std::string Child::Output() const {
    std::ifstream in(outputFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Child::WaitForOutput(const std::string& text, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (Output().find(text) != std::string::npos) return true;
        if (pid_ <= 0 || NowMs() >= deadline) return false;
        siginfo_t info{};
        // WNOWAIT leaves the ended program unreaped, so that Wait can still collect its status and
        // resource usage. With WNOHANG the call also succeeds while the program runs; si_pid is
        // then 0, hence the comparison.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            // Ended: what it wrote is all there is.
            return Output().find(text) != std::string::npos;
        }
        ::usleep(5000);
    }
}

double Child::CpuSeconds() const {
    if (pid_ <= 0) return -1;
    std::string stat = ReadProcFile("/proc/" + std::to_string(pid_) + "/stat");
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t sp = stat.find(' ', at);
        if (sp == std::string::npos) sp = stat.size();
        fields.push_back(stat.substr(at, sp - at));
        at = sp + 1;
    }
    if (fields.size() < 13 || fields[0] == "Z") return -1; // a zombie has ended
    // With the state, field 3, at index 0, index 11 is field 14 (utime) and index 12 is field 15
    // (stime). At 100 ticks a second, 150 and 50 ticks give 2.0 seconds.
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Uses wait4 because it hands over the resource usage along with the status. Either way out of the
// loop gives up pid_, so a second call returns a default End and the destructor does nothing.
Child::End Child::Wait(int timeoutMs) {
    End e;
    if (pid_ <= 0) return e;
    long long deadline = NowMs() + timeoutMs;
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) break;
        if (NowMs() >= deadline) {
            // Wait(0), as the destructor calls it, is a plain kill and not counted as a time-out.
            e.timedOut = timeoutMs > 0;
            ::kill(pid_, SIGKILL);
            while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(2000);
    }
    pid_ = -1;
    e.status = StatusOf(status);
    e.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    e.maxRssKb = usage.ru_maxrss;
    return e;
}

Child::End Child::Stop(int timeoutMs) {
    // A program that ignores SIGTERM is killed by Wait at the deadline and then has timedOut set,
    // if timeoutMs is above 0.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return Wait(timeoutMs);
}

} // namespace kittest
