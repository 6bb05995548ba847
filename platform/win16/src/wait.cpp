// Waiting: descriptor watches, child processes and blocking until the queue has work.
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <vector>

#include "clock.h"
#include "loopinternal.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace win16 {
namespace {

struct Watch {
    int fd;
    unsigned interest;
    Win16FdWatch::Callback callback;
};

struct Child {
    ChildExitCallback callback;
    bool exited = false;
    int status = 0;
};

struct Waiting {
    std::map<unsigned, Watch> watches; // by id
    unsigned nextWatch = 1;
    std::map<int, Child> children;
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

// Reaps exited children and runs their callbacks; true when one exited.
bool ReapChildren() {
    bool any = false;
    for (auto& [pid, c] : W().children) {
        if (c.exited) continue;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            c.exited = true;
            c.status = status;
            any = true;
            if (c.callback) {
                ChildExitCallback cb = c.callback;
                cb(pid, status);
            }
        }
    }
    return any;
}

bool ChildrenRunning() {
    for (auto& [pid, c] : W().children)
        if (!c.exited) return true;
    return false;
}

} // namespace

void PollWatches(int timeoutMs) {
    Waiting& w = W();
    ReapChildren();
    if (ChildrenRunning() && (timeoutMs < 0 || timeoutMs > 20)) timeoutMs = 20;
    std::vector<pollfd> fds;
    std::vector<unsigned> ids;
    for (auto& [id, watch] : w.watches) {
        fds.push_back({watch.fd, PollEvents(watch.interest), 0});
        ids.push_back(id);
    }
    if (fds.empty()) {
        if (timeoutMs != 0) ::poll(nullptr, 0, timeoutMs);
        ReapChildren();
        return;
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    ReapChildren();
    if (n <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
        short r = fds[i].revents;
        if (!r) continue;
        // The callback may change the watch list: look the watch up again.
        auto it = w.watches.find(ids[i]);
        if (it == w.watches.end() || it->second.fd != fds[i].fd) continue;
        unsigned ev = 0;
        unsigned interest = it->second.interest;
        if (r & POLLIN) ev |= WATCH_READ;
        if (r & POLLOUT) ev |= WATCH_WRITE;
        bool dead = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (r & POLLHUP) ev |= WATCH_HANGUP | (interest & WATCH_READ);
        if (r & POLLERR) ev |= WATCH_ERROR;
        if (r & POLLNVAL) ev |= WATCH_INVALID;
        Win16FdWatch::Callback cb = it->second.callback;
        if (dead) w.watches.erase(it); // reported once, then dropped
        if (cb) cb(ev);
    }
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
    w.watches[id] = win16::Watch{fd, interest, std::move(callback)};
    id_ = id;
}

void Win16FdWatch::SetInterest(unsigned interest) {
    auto it = W().watches.find(id_);
    if (it != W().watches.end()) it->second.interest = interest & (WATCH_READ | WATCH_WRITE);
}

unsigned Win16FdWatch::Interest() const {
    auto it = W().watches.find(id_);
    return it == W().watches.end() ? 0 : it->second.interest;
}

void Win16FdWatch::Reset() {
    if (id_) W().watches.erase(id_);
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
    W().children[pid] = win16::Child{std::move(callback), false, 0};
}

bool Win16ChildExited(int pid, int* status) {
    win16::ReapChildren();
    auto it = W().children.find(pid);
    if (it == W().children.end() || !it->second.exited) return false;
    if (status) *status = it->second.status;
    return true;
}

bool Win16WaitChild(int pid, DWORD timeoutMs, int* status) {
    DWORD start = GetTickCount();
    for (;;) {
        if (Win16ChildExited(pid, status)) return true;
        DWORD spent = GetTickCount() - start;
        if (timeoutMs != WAIT_FOREVER && spent >= timeoutMs) return false;
        DWORD left = timeoutMs == WAIT_FOREVER ? 20 : std::min<DWORD>(timeoutMs - spent, 20);
        if (win16::ClockFrozen())
            win16::AdvanceClock(left);
        else
            win16::PollWatches(static_cast<int>(left));
    }
}

void Win16Wait(DWORD timeoutMs) {
    win16::PollWatches(0);
    if (Win16MessageReady()) return;
    DWORD wait = std::min(timeoutMs, win16::TimerWait(win16::MsgFilter{}));
    if (win16::ClockFrozen()) {
        // Virtual time: nothing passes unless the loop waits for it.
        win16::PollWatches(0);
        if (!Win16MessageReady() && wait != WAIT_FOREVER) win16::AdvanceClock(wait);
        return;
    }
    int ms = wait == WAIT_FOREVER ? -1 : static_cast<int>(std::min<DWORD>(wait, 0x7FFFFFFF));
    win16::PollWatches(ms);
}
