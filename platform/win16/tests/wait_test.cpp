// Waiting in the loop: descriptor watches, child processes, filtered waits and the frozen clock
// with real descriptors. CPU use is read with getrusage, so a spinning wait shows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/testhooks.h"
#include "win16/user.h"

namespace {

double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

double RealMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// CPU and real time spent by a piece of work.
struct Spent {
    double cpu, real;
};
template <typename F> Spent Measure(F&& f) {
    double c = CpuMs(), r = RealMs();
    f();
    return {CpuMs() - c, RealMs() - r};
}

std::vector<MSG> g_got;

LRESULT Keep(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_CREATE && msg != WM_DESTROY)
        g_got.push_back(MSG{hwnd, msg, wParam, lParam, 0, {}});
    return 0;
}

// A pair of connected sockets, closed at the end.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Close(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

// A descriptor that becomes readable once, after ms of real time.
struct Alarm {
    int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    explicit Alarm(int ms) {
        itimerspec t{};
        t.it_value.tv_sec = ms / 1000;
        t.it_value.tv_nsec = (ms % 1000) * 1000000L;
        EXPECT_EQ(::timerfd_settime(fd, 0, &t, nullptr), 0);
    }
    ~Alarm() { ::close(fd); }
};

class Wait : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASS wc{};
        wc.lpfnWndProc = Keep;
        wc.lpszClassName = "WaitTest";
        RegisterClass(&wc);
        hwnd = CreateWindow("WaitTest", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
        other = CreateWindow("WaitTest", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
        g_got.clear();
    }
    void TearDown() override {
        Win16FreezeClock(false);
        DestroyWindow(hwnd);
        DestroyWindow(other);
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        }
    }
    HWND hwnd = 0, other = 0;
};

TEST_F(Wait, DeadDescriptorIsReportedOnceAndDoesNotSpinTheLoop) {
    struct Case {
        const char* what;
        int closeEnd; // 0: the watched end is closed under the loop, 1: the peer hangs up
        unsigned expect;
    };
    for (const Case& c : {Case{"watched descriptor closed", 0, WATCH_INVALID},
                          Case{"peer hung up", 1, WATCH_HANGUP | WATCH_READ}}) {
        SCOPED_TRACE(c.what);
        Pair p;
        std::vector<unsigned> events;
        Win16FdWatch watch(p.fd[0], WATCH_READ, [&](unsigned ev) { events.push_back(ev); });
        Win16Wait(0); // the descriptor is in the loop's poll set
        p.Close(c.closeEnd);
        SetTimer(hwnd, 1, 300, nullptr);
        Spent s = Measure([&] {
            MSG m;
            while (GetMessage(&m, 0, 0, 0) && m.message != WM_TIMER) {
            }
        });
        KillTimer(hwnd, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0] & c.expect, c.expect);
        EXPECT_FALSE(watch.Active());
        EXPECT_GE(s.real, 250);
        EXPECT_LT(s.cpu, 0.1 * s.real);
    }
}

TEST_F(Wait, FilteredGetMessageSleepsWhileOthersWait) {
    struct Case {
        const char* what;
        bool byWindow; // filter on the window; else on a message range
    };
    for (const Case& c : {Case{"window filter", true}, Case{"message range filter", false}}) {
        SCOPED_TRACE(c.what);
        // Waiting outside the filter: a posted message and a timer due every millisecond.
        HWND outside = c.byWindow ? other : hwnd;
        PostMessage(outside, WM_USER, 0, 0);
        SetTimer(outside, 7, 1, nullptr);
        Alarm alarm(1000);
        Win16FdWatch watch(alarm.fd, WATCH_READ, [&](unsigned) {
            uint64_t n;
            (void)::read(alarm.fd, &n, sizeof n);
            PostMessage(hwnd, WM_USER + 5, 0, 0);
        });
        MSG m{};
        Spent s = Measure([&] {
            if (c.byWindow)
                GetMessage(&m, hwnd, 0, 0);
            else
                GetMessage(&m, 0, WM_USER + 5, WM_USER + 5);
        });
        EXPECT_EQ(m.message, WM_USER + 5);
        EXPECT_GE(s.real, 950);
        EXPECT_LT(s.cpu, 0.05 * s.real);
        KillTimer(outside, 7);
        ASSERT_TRUE(PeekMessage(&m, outside, WM_USER, WM_USER, PM_REMOVE)); // still there
    }
}

TEST_F(Wait, BusyQueueStillHearsItsDescriptors) {
    Pair p;
    bool heard = false;
    Win16FdWatch watch(p.fd[0], WATCH_READ, [&](unsigned) { heard = true; });
    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    PostMessage(hwnd, WM_USER, 0, 0);
    int dispatched = 0;
    MSG m;
    // Every message posts the next one, so the queue is never empty.
    while (!heard && dispatched < 100000 && GetMessage(&m, 0, 0, 0)) {
        ++dispatched;
        PostMessage(hwnd, WM_USER, 0, 0);
    }
    EXPECT_TRUE(heard);
    EXPECT_LE(dispatched, 64);
}

TEST_F(Wait, PostedMessagesAreNeverStampedBeforeATickCountAlreadySeen) {
    MSG m{};
    for (int i = 0; i < 2000; ++i) {
        DWORD seen = GetTickCount();
        PostMessage(hwnd, WM_USER, 0, 0);
        ASSERT_TRUE(PeekMessage(&m, hwnd, 0, 0, PM_REMOVE));
        ASSERT_LE(seen, m.time) << "after " << i;
        if (i % 100 == 0) ::usleep(1000);
    }
}

TEST_F(Wait, WatchChangedInsideACallbackGetsNoStaleEvents) {
    Pair a, b;
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(::write(b.fd[1], "x", 1), 1);
    std::vector<std::string> calls;
    Win16FdWatch second;
    // The first watch was made first, so its callback runs first in a round.
    Win16FdWatch first(a.fd[0], WATCH_READ, [&](unsigned) {
        calls.push_back("first");
        second.Watch(b.fd[0], WATCH_READ, [&](unsigned) { calls.push_back("replaced"); });
        first.Reset();
    });
    second.Watch(b.fd[0], WATCH_READ, [&](unsigned) { calls.push_back("stale"); });
    Win16Wait(0);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    EXPECT_FALSE(first.Active());
    Win16Wait(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "replaced"}));
}

TEST_F(Wait, CallbackIsNotReenteredByALoopNestedInIt) {
    Pair p;
    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    int calls = 0;
    Spent s{};
    Win16FdWatch watch(p.fd[0], WATCH_READ, [&](unsigned) {
        ++calls;
        // A nested loop, as a modal box runs, while the descriptor is still readable.
        SetTimer(hwnd, 9, 200, nullptr);
        s = Measure([&] {
            MSG m;
            while (GetMessage(&m, 0, 0, 0) && m.message != WM_TIMER) {
            }
        });
        KillTimer(hwnd, 9);
    });
    Win16Wait(0);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(s.cpu, 0.1 * s.real);
    EXPECT_TRUE(watch.Active());
}

TEST_F(Wait, ChildExitReachesTheLoopWithItsStatus) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGCHLD pipe" : "pidfd");
        Win16WatchChildrenBySignal(bySignal);
        int pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::usleep(100 * 1000);
            ::_exit(7);
        }
        int seen = -1;
        Win16WatchChild(pid, [&](int p, int status) {
            EXPECT_EQ(p, pid);
            seen = status;
            PostMessage(hwnd, WM_USER + 2, 0, 0);
        });
        MSG m{};
        Spent s = Measure([&] { GetMessage(&m, 0, 0, 0); });
        EXPECT_EQ(m.message, WM_USER + 2);
        ASSERT_TRUE(WIFEXITED(seen));
        EXPECT_EQ(WEXITSTATUS(seen), 7);
        EXPECT_LT(s.cpu, 0.1 * s.real + 5);
        int kept = -1;
        EXPECT_TRUE(Win16ChildExited(pid, &kept)); // the status stays for a later caller
        EXPECT_EQ(kept, seen);

        // Waiting for a child keeps posted messages and does not poll busily.
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::usleep(200 * 1000);
            ::_exit(3);
        }
        Win16WatchChild(pid, nullptr);
        PostMessage(hwnd, WM_USER + 4, 0, 0);
        int status = -1;
        bool exited = false;
        s = Measure([&] { exited = Win16WaitChild(pid, 5000, &status); });
        EXPECT_TRUE(exited);
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_LT(s.cpu, 0.1 * s.real + 5);
        EXPECT_TRUE(PeekMessage(&m, 0, WM_USER + 4, WM_USER + 4, PM_REMOVE));
        EXPECT_TRUE(g_got.empty());
    }
    Win16WatchChildrenBySignal(false);
}

TEST_F(Wait, FrozenClockGivesRealDescriptorsTheirTurn) {
    Win16FreezeClock(true);
    // A descriptor that answers in real time ends a long virtual wait without moving the clock.
    {
        Alarm alarm(20);
        bool ready = false;
        Win16FdWatch watch(alarm.fd, WATCH_READ, [&](unsigned) { ready = true; });
        DWORD before = GetTickCount();
        Win16Wait(30000);
        EXPECT_TRUE(ready);
        EXPECT_EQ(GetTickCount(), before);
    }
    // A silent one: after a short real interval virtual time jumps to the deadline.
    {
        Pair p;
        Win16FdWatch watch(p.fd[0], WATCH_READ, [](unsigned) {});
        DWORD before = GetTickCount();
        Spent s = Measure([] { Win16Wait(30000); });
        EXPECT_EQ(GetTickCount() - before, 30000u);
        EXPECT_LT(s.real, 1000);
    }
    // No deadline: the wait blocks in real time until the descriptor speaks.
    {
        Alarm alarm(300);
        Win16FdWatch watch(alarm.fd, WATCH_READ, [&](unsigned) {
            watch.Reset();
            PostMessage(hwnd, WM_USER + 1, 0, 0);
        });
        MSG m{};
        Spent s = Measure([&] { GetMessage(&m, 0, 0, 0); });
        EXPECT_EQ(m.message, WM_USER + 1);
        EXPECT_GE(s.real, 250);
        EXPECT_LT(s.cpu, 0.1 * s.real);
    }
}

} // namespace
