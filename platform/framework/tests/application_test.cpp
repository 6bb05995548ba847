// The application loop: messages before idle chores, one-shot chores, blocking until the
// idle chores' deadline, exceptions out of handlers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/strings.h"
#include "win16/kernel.h"
#include "win16/msgbox.h"
#include "win16/testhooks.h"

namespace {

// Handlers and chores append here in the order they run, so one comparison checks the order of a
// whole run. The fixture's SetUp empties it.
std::vector<std::string> g_log;

// Posted messages steer this window: WM_USER logs its wParam, the next two numbers throw a
// framework exception and a standard one, and WM_TIMER ends the loop.
class Window : public cFrameWindow {
public:
    Window() : cFrameWindow("Veltrin") {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_USER) {
            g_log.push_back("msg" + std::to_string(wParam));
            return 0;
        }
        if (msg == WM_USER + 1) throw xGeneral("boom");
        if (msg == WM_USER + 2) throw std::out_of_range("window");
        if (msg == WM_TIMER) {
            g_log.push_back("timer");
            PostQuitMessage(0);
            return 0;
        }
        return cFrameWindow::OnMessage(msg, wParam, lParam);
    }
};

// Returning 1 from Run keeps the chore in the list, where Once leaves it by returning 0. IdleWait
// gives the milliseconds the loop may sleep before the next run; with 0 the runs follow each other
// without a wait.
class Idle : public cIdleChore {
public:
    int runs = 0;
    int quitAfter = 3;
    DWORD wait = 0;
    int Run() override {
        g_log.push_back("idle");
        if (++runs == quitAfter) PostQuitMessage(0);
        return 1;
    }
    DWORD IdleWait() override { return wait; }
};

class Once : public cChore {
public:
    explicit Once(const char* name, Kind k = kOrdinary) : cChore(k), name_(name) {}
    int Run() override {
        g_log.push_back(name_);
        return 0;
    }

private:
    const char* name_;
};

class Urgent : public cUrgentChore {
public:
    int Run() override {
        g_log.push_back("urgent");
        return 0;
    }
};

// Collects the text of each exception that reaches the application, so that a test can compare
// them after the loop.
struct App : cApplication {
    App() : cApplication("test", 0, "") {}
    std::vector<std::string> errors;
    void OnException(const xGeneral& e) override { errors.push_back(e.What()); }
};

// With the clock frozen, waits move virtual time, which lets the tests compare tick counts
// exactly.
class Application : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        Win16FreezeClock(true);
    }
    void TearDown() override { Win16FreezeClock(false); }
};

// The order of adding is not the order of running. The urgent chore is added last and runs first,
// then come the two messages; "once" runs before "idle" although it was added after it. The third
// idle run posts the quit.
TEST_F(Application, IdleChoresRunOnlyWhenTheQueueIsEmpty) {
    App app;
    Window w;
    app.SetMainWindow(&w);
    Idle idle;
    Once once("once");
    Urgent urgent;
    app.AddChore(&idle);
    app.AddChore(&once);
    PostMessage(w.Handle(), WM_USER, 1, 0);
    PostMessage(w.Handle(), WM_USER, 2, 0);
    app.AddChore(&urgent);
    EXPECT_EQ(app.Run(), 0);
    std::vector<std::string> expect = {"urgent", "msg1", "msg2", "once", "idle", "idle", "idle"};
    EXPECT_EQ(g_log, expect);
    EXPECT_FALSE(app.HasChore(&once));
    EXPECT_TRUE(app.HasChore(&idle));
    app.RemoveChore(&idle);
}

TEST_F(Application, LoopBlocksUntilTheNearestIdleDeadline) {
    App app;
    Window w;
    app.SetMainWindow(&w);
    Idle idle;
    idle.wait = 500;
    idle.quitAfter = 4;
    app.AddChore(&idle);
    DWORD start = GetTickCount();
    app.Run();
    // Three waits of 500 ms between four runs: virtual time moved, nothing spun.
    EXPECT_EQ(GetTickCount() - start, 1500u);
    app.RemoveChore(&idle);
}

TEST_F(Application, TimersEndTheWaitBeforeALaterIdleDeadline) {
    App app;
    Window w;
    app.SetMainWindow(&w);
    Idle idle;
    idle.wait = WAIT_FOREVER;
    // High enough that the chore never ends the loop here; the timer's handler does. With an
    // endless wait the chore runs once, and the timer 250 ms later is the next thing to happen.
    idle.quitAfter = 100;
    app.AddChore(&idle);
    SetTimer(w.Handle(), 1, 250, nullptr);
    DWORD start = GetTickCount();
    app.Run();
    EXPECT_EQ(GetTickCount() - start, 250u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"idle", "timer"}));
    KillTimer(w.Handle(), 1);
    app.RemoveChore(&idle);
}

TEST_F(Application, ExceptionsOutOfHandlersReachTheApplication) {
    App app;
    Window w;
    app.SetMainWindow(&w);
    PostMessage(w.Handle(), WM_USER + 1, 0, 0);
    PostMessage(w.Handle(), WM_USER, 5, 0);
    // Posted after both messages, which are still handled before Run returns. The entry "msg5"
    // proves that the exception before it did not end the loop.
    PostQuitMessage(0);
    app.Run();
    EXPECT_EQ(app.errors, std::vector<std::string>{"boom"});
    EXPECT_EQ(g_log, std::vector<std::string>{"msg5"});
}

// Runs a function once as an ordinary chore.
class Call : public cChore {
public:
    explicit Call(std::function<void()> f) : f_(std::move(f)) {}
    int Run() override {
        f_();
        return 0;
    }

private:
    std::function<void()> f_;
};

void ThrowingTimer(HWND, UINT, UINT id, DWORD) {
    // The timer is stopped before the throw, since it would otherwise fire again and add a second
    // error. An int carries no text, hence "unknown exception" in the table below.
    KillTimer(0, id);
    throw 42;
}

TEST_F(Application, ExceptionsOfAnyTypeFromAnySourceReachTheHandlerAndTheLoopGoesOn) {
    struct Case {
        const char* source;
        std::string expect;
    };
    // OnException takes an xGeneral, so exceptions of other types arrive converted: a standard one
    // keeps its what() text.
    for (const Case& c : {Case{"chore", "disk full"}, Case{"window procedure", "window"},
                          Case{"timer procedure", "unknown exception"}, Case{"watch", "watch"}}) {
        SCOPED_TRACE(c.source);
        g_log.clear();
        App app;
        Window w;
        app.SetMainWindow(&w);
        std::string source = c.source;
        Call chore([] { throw std::runtime_error("disk full"); });
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        Win16FdWatch watch;
        if (source == "chore") app.AddChore(&chore);
        if (source == "window procedure") PostMessage(w.Handle(), WM_USER + 2, 0, 0);
        // Due after 5 ms, while the quitter runs at about 0, 10 and 20 ms, so the exception comes
        // before the loop ends.
        if (source == "timer procedure") SetTimer(0, 0, 5, ThrowingTimer);
        if (source == "watch") {
            ASSERT_EQ(::write(p[1], "x", 1), 1);
            watch.Watch(p[0], WATCH_READ, [&](unsigned) {
                // The byte in the pipe is never read, so the watch must end here or it would
                // report the same byte again.
                watch.Reset();
                throw std::runtime_error("watch");
            });
        }
        PostMessage(w.Handle(), WM_USER, 5, 0);
        Idle quitter; // ends the loop on its third turn, 10 ms apart
        quitter.wait = 10;
        app.AddChore(&quitter);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(app.errors, std::vector<std::string>{c.expect});
        EXPECT_EQ(g_log, (std::vector<std::string>{"msg5", "idle", "idle", "idle"}));
        app.RemoveChore(&quitter);
        // Called in all four cases, also in the three where the chore was never added.
        app.RemoveChore(&chore);
        ::close(p[0]);
        ::close(p[1]);
    }
}

TEST_F(Application, StandardExceptionFromAChoreIsLoggedAndTheLoopGoesOn) {
    // A plain cApplication and not App, because the base class's own handler, which writes to
    // stderr, is under test.
    cApplication app("test", 0, "");
    Window w;
    app.SetMainWindow(&w);
    Call chore([] { throw std::runtime_error("disk full"); });
    app.AddChore(&chore);
    Call after([] {
        g_log.push_back("after");
        PostQuitMessage(0);
    });
    app.AddChore(&after);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.Run(), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unhandled exception: disk full"), std::string::npos) << err;
    EXPECT_EQ(g_log, std::vector<std::string>{"after"});
}

TEST_F(Application, ModalLoopSendsExceptionsToTheSameHandler) {
    ::setenv("WIN16_PRESENTER", "headless", 1);
    App app;
    Window w;
    app.SetMainWindow(&w);
    PostMessage(w.Handle(), WM_USER + 1, 0, 0); // dispatched by the box's loop, throws
    ::testing::internal::CaptureStderr();
    // Run is never called in this test: the box's own loop dispatches the message and passes the
    // exception on.
    int result = MessageBox(w.Handle(), "text", "caption", MB_OK);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, IDOK); // the box still got its (cancel) answer
    EXPECT_EQ(app.errors, std::vector<std::string>{"boom"});
    ::unsetenv("WIN16_PRESENTER");
}

// There is no RemoveChore call; deleting the chore is enough to take it out of the list.
TEST_F(Application, DeletedChoreLeavesTheList) {
    App app;
    auto* c = new Once("x");
    app.AddChore(c);
    delete c;
    EXPECT_FALSE(app.HasChore(c));
}

TEST(Strings, FixedCapacitiesCutSilently) {
    std::string forty(40, 'a');
    cStr32 s32(forty.c_str());
    EXPECT_EQ(s32.Length(), 32);
    cStr255 s255(std::string(300, 'b').c_str());
    EXPECT_EQ(s255.Length(), 255);
    s32.Append("more");
    EXPECT_EQ(s32.Length(), 32);
    cDynString d(4);
    d = "abcdef";
    EXPECT_STREQ(d.Text(), "abcd");
    d.SetCapacity(2);
    EXPECT_STREQ(d.Text(), "ab");
    cStr32 n(" -12x");
    EXPECT_EQ(n.ToLong(), -12);
    cStr32 big("99999");
    // 99999 does not fit 16 bits and wraps: 99999 - 65536 = 34463, which as a signed number is
    // -31073.
    EXPECT_EQ(big.ToInt16(), static_cast<int16_t>(99999));
    cStr32 none("abc");
    EXPECT_EQ(none.ToLong(), 0);
}

TEST(Strings, SplitKeepsInnerEmptyPieces) {
    cDynString s(16);
    const char raw[] = "a\0\0b\0";
    std::memcpy(s.Buffer(), raw, 5);
    // The text holds zero bytes, so its length is set by hand. Split drops the earlier "old",
    // keeps the empty piece between the two separators, and makes no piece after the last one.
    s.SetLength(5);
    cStringList l;
    l.Add("old");
    l.Split(s, '\0');
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.At(0), "a");
    EXPECT_EQ(l.At(1), "");
    EXPECT_EQ(l.At(2), "b");
}

} // namespace
