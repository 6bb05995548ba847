/*
 * Starts an Xvfb child process, learns its display number through a pipe, and stops it in the
 * destructor. The constructor never throws on a failed start: it fills error_ and leaves display_
 * empty. Use() belongs after a successful start, since it copies display_ into the environment
 * that later children inherit.
 */
#include "testing/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kittest {

namespace {

std::string FindXvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/Xvfb";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

} // namespace

Xvfb::Xvfb() {
    std::string path = FindXvfb();
    if (path.empty()) {
        error_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "no pipe for Xvfb";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as descriptor 3, the one -displayfd is told to write to.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    std::vector<std::string> args = {path,         "-displayfd", "3",   "-screen", "0",
                                     "640x480x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        // Keeps the destructor from signalling a process that was never started.
        pid_ = -1;
        ::close(fds[0]);
        error_ = "cannot start Xvfb";
        return;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short polls let the deadline be tested while the server is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        // End of file here means the server exited before finishing the line; "99" and a newline
        // give ":99".
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb named no display within 10 seconds";
        return;
    }
    display_ = ":" + number;
}

void Xvfb::Use() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("WIN16_FONTS", "", 1);
}

Xvfb::~Xvfb() {
    // kill() with 0 or -1 would reach whole groups of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace kittest
