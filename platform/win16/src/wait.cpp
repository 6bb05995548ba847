// Waiting: descriptor watches, child processes and blocking until the queue has work.
//
// Watched descriptors and children (a pidfd each, or a SIGCHLD pipe where pidfds are not to be
// had) form one poll set, rebuilt only when a watch changes. The queue polls it when it has no
// message to give, and otherwise at a bounded cadence.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "clock.h"
#include "loopinternal.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/testhooks.h"
#include "win16/user.h"

namespace win16 {
namespace {

// While a queue has messages, the descriptors are polled after this many retrievals or this
// many milliseconds, whichever comes first; the clock is read every few retrievals.
constexpr unsigned kCadenceMessages = 64;
constexpr uint64_t kCadenceMs = 10;
constexpr unsigned kClockEvery = 8;
// Real time a wait on the frozen clock gives the descriptors before virtual time moves on.
constexpr int kFrozenRealMs = 50;

struct Watch {
    int fd;
    unsigned interest;
    Win16FdWatch::Callback callback;
};

struct Child {
    ChildExitCallback callback;
    int pidfd = -1; // -1: reaped through the SIGCHLD pipe
    bool exited = false;
    int status = 0;
};

// What an entry of the poll set stands for.
struct Source {
    enum Kind { kWatch, kChild, kSignals } kind;
    long key; // watch id or pid
};

struct Waiting {
    std::map<unsigned, Watch> watches; // by id
    unsigned nextWatch = 1;
    std::map<int, Child> children; // by pid
    std::vector<unsigned> running; // watches whose callback is running: not polled meanwhile
    bool dirty = false;
    std::vector<pollfd> fds;
    std::vector<Source> sources;
    int signalPipe[2] = {-1, -1};
    unsigned sincePoll = 0;
    uint64_t lastPollMs = 0;
    bool bySignal = false; // a test's choice: no pidfds
};

Waiting& W() {
    static Waiting w;
    return w;
}

short PollEvents(unsigned interest) {
    short e = 0;
    if (interest & WATCH_READ) e |= POLLIN;
    if (interest & WATCH_WRITE) e |= POLLOUT;
    return e;
}

void Rebuild() {
    Waiting& w = W();
    w.dirty = false;
    w.fds.clear();
    w.sources.clear();
    for (auto& [id, watch] : w.watches) {
        if (std::find(w.running.begin(), w.running.end(), id) != w.running.end()) continue;
        w.fds.push_back({watch.fd, PollEvents(watch.interest), 0});
        w.sources.push_back({Source::kWatch, static_cast<long>(id)});
    }
    bool signalled = false;
    for (auto& [pid, c] : w.children) {
        if (c.exited) continue;
        if (c.pidfd >= 0) {
            w.fds.push_back({c.pidfd, POLLIN, 0});
            w.sources.push_back({Source::kChild, pid});
        } else {
            signalled = true;
        }
    }
    if (signalled && w.signalPipe[0] >= 0) {
        w.fds.push_back({w.signalPipe[0], POLLIN, 0});
        w.sources.push_back({Source::kSignals, 0});
    }
}

bool HavePollSet() {
    Waiting& w = W();
    if (w.dirty) Rebuild();
    return !w.fds.empty();
}

// Records a child's exit and runs its callback.
void Exited(int pid, Child& c, int status) {
    c.exited = true;
    c.status = status;
    if (c.pidfd >= 0) ::close(c.pidfd);
    c.pidfd = -1;
    W().dirty = true;
    if (c.callback) {
        ChildExitCallback cb = c.callback;
        // Callbacks run inside the error boundary, whoever is waiting.
        Guarded([&] { cb(pid, status); });
    }
}

// Reaps the child if it has exited; true when it had.
bool Reap(int pid) {
    auto it = W().children.find(pid);
    if (it == W().children.end() || it->second.exited) return false;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    // A child reaped elsewhere (ECHILD) has ended too; its status is lost.
    Exited(pid, it->second, r == pid ? status : -1);
    return true;
}

void ReapAll() {
    std::vector<int> pids;
    for (auto& [pid, c] : W().children)
        if (!c.exited) pids.push_back(pid);
    for (int pid : pids)
        Reap(pid);
}

void OnChildSignal(int) {
    int saved = errno;
    char c = 0;
    ssize_t n = ::write(W().signalPipe[1], &c, 1);
    (void)n;
    errno = saved;
}

// The fallback where pidfds are refused: SIGCHLD writes to a pipe the loop polls.
bool InstallSignalPipe() {
    Waiting& w = W();
    if (w.signalPipe[0] >= 0) return true;
    if (::pipe2(w.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = OnChildSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    return ::sigaction(SIGCHLD, &sa, nullptr) == 0;
}

void DrainSignalPipe() {
    char buf[64];
    while (::read(W().signalPipe[0], buf, sizeof buf) > 0) {
    }
}

unsigned WatchEvents(short r, unsigned interest) {
    unsigned ev = 0;
    if (r & POLLIN) ev |= WATCH_READ;
    if (r & POLLOUT) ev |= WATCH_WRITE;
    if (r & POLLHUP) ev |= WATCH_HANGUP | (interest & WATCH_READ);
    if (r & POLLERR) ev |= WATCH_ERROR;
    if (r & POLLNVAL) ev |= WATCH_INVALID;
    return ev;
}

struct Ready {
    Source source;
    int fd;
    short revents;
};

void Deliver(const Ready& r) {
    Waiting& w = W();
    switch (r.source.kind) {
    case Source::kWatch: {
        // Callbacks before this one may have changed the watches: look it up again, and give
        // nothing to a watch replaced meanwhile.
        auto it = w.watches.find(static_cast<unsigned>(r.source.key));
        if (it == w.watches.end() || it->second.fd != r.fd) return;
        unsigned ev = WatchEvents(r.revents, it->second.interest);
        Win16FdWatch::Callback cb = it->second.callback;
        if (r.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            w.watches.erase(it); // reported once, then dropped
            w.dirty = true;
        }
        if (!cb) return;
        // A loop nested in the callback (a modal box) leaves this watch out, so the callback
        // is never re-entered.
        unsigned id = static_cast<unsigned>(r.source.key);
        w.running.push_back(id);
        w.dirty = true;
        Guarded([&] { cb(ev); });
        w.running.erase(std::find(w.running.begin(), w.running.end(), id));
        w.dirty = true;
        return;
    }
    case Source::kChild:
        Reap(static_cast<int>(r.source.key));
        return;
    case Source::kSignals:
        DrainSignalPipe();
        ReapAll();
        return;
    }
}

} // namespace

bool PollWatches(int timeoutMs) {
    Waiting& w = W();
    w.sincePoll = 0;
    w.lastPollMs = CoarseHostMs();
    if (!HavePollSet()) {
        if (timeoutMs != 0) ::poll(nullptr, 0, timeoutMs);
        return false;
    }
    int n = ::poll(w.fds.data(), w.fds.size(), timeoutMs);
    if (n <= 0) return false;
    std::vector<Ready> ready;
    ready.reserve(static_cast<size_t>(n));
    for (size_t i = 0; i < w.fds.size(); ++i)
        if (w.fds[i].revents) ready.push_back({w.sources[i], w.fds[i].fd, w.fds[i].revents});
    for (const Ready& r : ready)
        Deliver(r);
    return true;
}

bool PollIfDue() {
    Waiting& w = W();
    if (w.fds.empty() && !w.dirty) return false;
    ++w.sincePoll;
    if (w.sincePoll < kCadenceMessages &&
        (w.sincePoll % kClockEvery != 0 || CoarseHostMs() - w.lastPollMs < kCadenceMs))
        return false;
    PollWatches(0);
    return true;
}

bool WaitRound(DWORD waitMs) {
    if (!ClockFrozen())
        return PollWatches(
            waitMs == WAIT_FOREVER ? -1 : static_cast<int>(std::min<DWORD>(waitMs, 0x7FFFFFFF)));
    if (waitMs == 0) return PollWatches(0);
    // Virtual time: the descriptors get a short real interval, then the clock jumps to the
    // deadline. Without a deadline only a descriptor or a child can end the wait.
    bool any = HavePollSet();
    if (any && PollWatches(static_cast<int>(std::min<DWORD>(waitMs, kFrozenRealMs)))) return true;
    if (waitMs == WAIT_FOREVER) {
        if (!any)
            OutputDebugString("win16: waiting with the clock frozen and nothing to wait for\r\n");
        return PollWatches(-1);
    }
    AdvanceClock(waitMs);
    return false;
}

} // namespace win16

using win16::W;

Win16FdWatch::Win16FdWatch(int fd, unsigned interest, Callback callback) {
    Watch(fd, interest, std::move(callback));
}

Win16FdWatch::~Win16FdWatch() {
    Reset();
}

void Win16FdWatch::Watch(int fd, unsigned interest, Callback callback) {
    Reset();
    if (fd < 0) return;
    auto& w = W();
    unsigned id = w.nextWatch++;
    if (w.nextWatch == 0) w.nextWatch = 1;
    w.watches[id] = win16::Watch{fd, interest & (WATCH_READ | WATCH_WRITE), std::move(callback)};
    w.dirty = true;
    id_ = id;
}

void Win16FdWatch::SetInterest(unsigned interest) {
    auto it = W().watches.find(id_);
    if (it == W().watches.end()) return;
    it->second.interest = interest & (WATCH_READ | WATCH_WRITE);
    W().dirty = true;
}

unsigned Win16FdWatch::Interest() const {
    auto it = W().watches.find(id_);
    return it == W().watches.end() ? 0 : it->second.interest;
}

void Win16FdWatch::Reset() {
    if (id_ && W().watches.erase(id_)) W().dirty = true;
    id_ = 0;
}

bool Win16FdWatch::Active() const {
    return id_ && W().watches.count(id_);
}

int Win16FdWatch::Fd() const {
    auto it = W().watches.find(id_);
    return it == W().watches.end() ? -1 : it->second.fd;
}

void Win16WatchChild(int pid, ChildExitCallback callback) {
    if (pid <= 0) return;
    auto& w = W();
    auto old = w.children.find(pid);
    if (old != w.children.end() && old->second.pidfd >= 0) ::close(old->second.pidfd);
    win16::Child c;
    c.callback = std::move(callback);
    c.pidfd = w.bySignal ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (c.pidfd < 0 && win16::InstallSignalPipe()) {
        // The child may have ended before the handler was in place: look once at the next poll.
        char b = 0;
        ssize_t n = ::write(w.signalPipe[1], &b, 1);
        (void)n;
    }
    if (c.pidfd >= 0) ::fcntl(c.pidfd, F_SETFD, FD_CLOEXEC);
    w.children[pid] = std::move(c);
    w.dirty = true;
}

void Win16WatchChildrenBySignal(bool on) {
    W().bySignal = on;
}

bool Win16ChildExited(int pid, int* status) {
    auto& w = W();
    auto it = w.children.find(pid);
    if (it == w.children.end()) return false;
    if (!it->second.exited) win16::Reap(pid);
    it = w.children.find(pid); // the callback may have changed the table
    if (it == w.children.end() || !it->second.exited) return false;
    if (status) *status = it->second.status;
    return true;
}

bool Win16WaitChild(int pid, DWORD timeoutMs, int* status) {
    if (pid <= 0) return false;
    if (!W().children.count(pid)) Win16WatchChild(pid, nullptr);
    DWORD start = GetTickCount();
    for (;;) {
        if (Win16ChildExited(pid, status)) return true;
        DWORD spent = GetTickCount() - start;
        if (timeoutMs != WAIT_FOREVER && spent >= timeoutMs) return false;
        win16::WaitRound(timeoutMs == WAIT_FOREVER ? WAIT_FOREVER : timeoutMs - spent);
    }
}

void Win16Wait(DWORD timeoutMs) {
    Win16Wait(timeoutMs, 0, 0, 0);
}

void Win16Wait(DWORD timeoutMs, HWND hwnd, UINT first, UINT last) {
    win16::MsgFilter f{hwnd, first, last};
    win16::PollWatches(0);
    if (win16::MessageWaiting(f)) return;
    DWORD wait = std::min(timeoutMs, win16::TimerWait(f));
    if (wait == 0) return;
    win16::WaitRound(wait);
}
