// The application loop: messages before idle chores, one-shot chores, blocking until the
// idle chores' deadline, exceptions out of handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/strings.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace {

std::vector<std::string> g_log;

class Window : public cFrameWindow {
public:
    Window() : cFrameWindow("Veltrin") {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_USER) {
            g_log.push_back("msg" + std::to_string(wParam));
            return 0;
        }
        if (msg == WM_USER + 1) throw xGeneral("boom");
        if (msg == WM_TIMER) {
            g_log.push_back("timer");
            PostQuitMessage(0);
            return 0;
        }
        return cFrameWindow::OnMessage(msg, wParam, lParam);
    }
};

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

struct App : cApplication {
    App() : cApplication("test", 0, "") {}
    std::vector<std::string> errors;
    void OnException(const xGeneral& e) override { errors.push_back(e.What()); }
};

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        Win16FreezeClock(true);
    }
    void TearDown() override { Win16FreezeClock(false); }
};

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
    PostQuitMessage(0);
    app.Run();
    EXPECT_EQ(app.errors, std::vector<std::string>{"boom"});
    EXPECT_EQ(g_log, std::vector<std::string>{"msg5"});
}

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
    EXPECT_EQ(big.ToInt16(), static_cast<int16_t>(99999));
    cStr32 none("abc");
    EXPECT_EQ(none.ToLong(), 0);
}

TEST(Strings, SplitKeepsInnerEmptyPieces) {
    cDynString s(16);
    const char raw[] = "a\0\0b\0";
    std::memcpy(s.Buffer(), raw, 5);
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
