// The message queue, windows and timers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/testhooks.h"
#include "win16/user.h"

namespace {

// What Record received, in order; global because a window procedure is a plain function.
std::vector<UINT> g_seen;

// Creation and destruction are left out, so a test sees just what it caused. A timer is noted as
// 0x8000 plus its id, so timer 1 becomes 0x8001 and cannot be confused with a message number used
// here.
LRESULT Record(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_CREATE || msg == WM_DESTROY) return 0;
    g_seen.push_back(msg == WM_TIMER ? 0x8000u + wParam : msg);
    // An answer other than zero for one message, so the test of SendMessage can tell that the
    // result came from here.
    return msg == WM_USER + 9 ? 77 : 0;
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASS wc{};
        wc.lpfnWndProc = Record;
        wc.lpszClassName = "TestClass";
        RegisterClass(&wc);
        // Created by a lower-case name, which also shows that class names match in any case.
        hwnd = CreateWindow("testclass", "Title", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
        ASSERT_NE(hwnd, 0);
        g_seen.clear();
        Win16FreezeClock(true);
    }
    void TearDown() override {
        Win16FreezeClock(false);
        DestroyWindow(hwnd);
        MSG m;
        // Empties the queue without dispatching: it is shared by all tests of the process, and a
        // leftover WM_QUIT or post would reach the next one.
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        }
    }
    // Runs the queue dry through Record. It ends although timers exist, because on the frozen
    // clock a delivered timer is not due again.
    void Drain() {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            if (m.message != WM_QUIT) DispatchMessage(&m);
    }
    HWND hwnd = 0;
};

TEST_F(Loop, PostedMessagesComeFirstThenQuitThenCoalescedTimers) {
    ASSERT_NE(SetTimer(hwnd, 5, 100, nullptr), 0);
    Win16AdvanceClock(1000); // ten periods pass: still one WM_TIMER
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostMessage(hwnd, WM_USER + 2, 0, 0);
    MSG m;
    std::vector<UINT> order;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        // The quit is requested while the timer is already due, yet must still come before it.
        if (m.message == WM_USER + 2) PostQuitMessage(3);
    }
    std::vector<UINT> expect = {WM_USER + 1, WM_USER + 2, WM_QUIT, WM_TIMER};
    EXPECT_EQ(order, expect);
    KillTimer(hwnd, 5);
}

TEST_F(Loop, PostMessageRefusesDeadHandlesAndKeepsParameterWidths) {
    EXPECT_EQ(PostMessage(0x7777, WM_USER, 0, 0), 0);
    HWND other = CreateWindow("TestClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ASSERT_NE(other, 0);
    DestroyWindow(other);
    EXPECT_FALSE(IsWindow(other));
    EXPECT_EQ(PostMessage(other, WM_USER, 0, 0), 0);
    HWND next = CreateWindow("TestClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    EXPECT_NE(next, other); // handles are not reused at once
    DestroyWindow(next);

    // The largest 16-bit wParam and an lParam with its top bit set, to show that neither is cut or
    // altered in the queue.
    EXPECT_NE(PostMessage(hwnd, WM_USER, 0xFFFF, static_cast<LPARAM>(0x80000001u)), 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 0xFFFF);
    EXPECT_EQ(static_cast<uint32_t>(m.lParam), 0x80000001u);
}

TEST_F(Loop, SendMessageCallsTheProcedureAtOnce) {
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 9, 0, 0), 77);
    // Recorded without a Drain, so the message did not pass through the queue.
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(SendMessage(0x7777, WM_USER + 9, 0, 0), 0);
}

TEST_F(Loop, TimersWaitBehindPostedMessagesAndRestartAfterDelivery) {
    SetTimer(hwnd, 1, 200, nullptr);
    // 250 is past the 200 of the period, so the timer is due before the message is posted and
    // still comes second.
    Win16AdvanceClock(250);
    PostMessage(hwnd, WM_USER, 0, 0);
    Drain();
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER, 0x8001}));
    g_seen.clear();
    Drain();
    EXPECT_TRUE(g_seen.empty()); // the next period has not passed
    DWORD before = GetTickCount();
    Win16Wait(WAIT_FOREVER); // frozen clock: the wait jumps to the timer
    // The period runs anew from the delivery, not from the missed due time, so nearly all of the
    // 200 ticks must pass; one is allowed as slack.
    EXPECT_GE(GetTickCount() - before, 199u);
    Drain();
    EXPECT_EQ(g_seen, (std::vector<UINT>{0x8001}));
    EXPECT_TRUE(KillTimer(hwnd, 1));
    EXPECT_FALSE(KillTimer(hwnd, 1));
}

TEST_F(Loop, GetMessageReturnsFalseOnQuit) {
    PostMessage(hwnd, WM_USER, 0, 0);
    PostQuitMessage(9);
    MSG m;
    // The posted message comes first although the quit is already pending.
    EXPECT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    // The structure is filled in even when GetMessage returns false; wParam carries the exit code.
    EXPECT_EQ(m.wParam, 9);
}

TEST_F(Loop, RegisteredMessagesAreCaseInsensitiveAndAboveC000) {
    UINT a = RegisterWindowMessage("BrennorDaemonMsg");
    EXPECT_GE(a, 0xC000);
    EXPECT_EQ(RegisterWindowMessage("brennordaemonmsg"), a);
    EXPECT_NE(RegisterWindowMessage("Other"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0);
}

TEST_F(Loop, FindWindowByClassAndTitle) {
    EXPECT_EQ(FindWindow("TESTCLASS", "Title"), hwnd);
    EXPECT_EQ(FindWindow(nullptr, "Title"), hwnd);
    EXPECT_EQ(FindWindow("TestClass", "title"), 0); // titles compare exactly
}

TEST_F(Loop, WatchedDescriptorsPostThroughTheLoop) {
    // The pipe becomes ready in real time, so this test runs on the real clock.
    Win16FreezeClock(false);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The loop calls this when the pipe is readable. The byte has to be read here, or the
    // descriptor would stay ready and the call would repeat.
    Win16FdWatch watch(p[0], WATCH_READ, [&](unsigned) {
        char c;
        (void)::read(p[0], &c, 1);
        PostMessage(hwnd, WM_USER + 3, static_cast<WPARAM>(c), 0);
    });
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    Win16Wait(2000); // returns as soon as the descriptor is ready
    Drain();
    EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER + 3}));
    // Ends the watch before the pipe is closed, so the loop is not left with a closed descriptor.
    watch.Reset();
    ::close(p[0]);
    ::close(p[1]);
}

} // namespace
