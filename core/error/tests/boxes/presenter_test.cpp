// The presenter and the modal loop, seen through boxes of the client.
#include "box_fixture.h"
#include "core/error/messagebox.h"
#include "framework/chore.h"
#include "framework/strlist.h"
#include "win16/msgbox.h"
#include "win16/testhooks.h"
#include "win16/user.h"

namespace {

using PresenterTest = BoxTest;

// What Recorder has seen; the test resets it before the box runs.
struct Seen {
    int posted = 0;
    int timers = 0;
    bool boxOpenAtPost = false;
};
Seen g_seen;
// Recorder gets only its own window handle, so the test leaves the box's window here before it
// posts the message.
HWND g_boxWindow = 0;

LRESULT Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) {
        ++g_seen.posted;
        g_seen.boxOpenAtPost = IsWindowVisible(g_boxWindow) != 0;
    }
    if (msg == WM_TIMER) {
        ++g_seen.timers;
        // A timer repeats until it is killed; stopping it at the first tick keeps the count at
        // exactly 1.
        KillTimer(hwnd, static_cast<UINT>(wParam));
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Counts its runs; the modal loop is expected to leave it at zero.
class CountingChore : public cIdleChore {
public:
    int Run() override {
        ++runs;
        return 0;
    }
    int runs = 0;
};

// A window of a class of its own with the given procedure.
HWND MakeWindow(const char* className, WNDPROC proc) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClass(&wc);
    return CreateWindow(className, "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
}

TEST_F(PresenterTest, ModalLoopDispatchesMessagesAndTimersButNoIdleChores) {
    HWND hwnd = MakeWindow("BoxTestRecorder", &Recorder);
    ASSERT_NE(hwnd, 0);
    CountingChore idle;
    app_->AddChore(&idle);
    // With the clock frozen the timer depends only on the explicit step: 20 is past its period of
    // 10, so it is already due when the box's loop starts.
    Win16FreezeClock(true);
    SetTimer(hwnd, 5, 10, nullptr);
    Win16AdvanceClock(20);
    g_seen = Seen{};

    Answers({"OK"});
    yMessageBox box(0, -1);
    // The window exists once the box is constructed, so its handle can be taken before RunBox
    // blocks.
    g_boxWindow = box.Window()->Handle();
    PostMessage(hwnd, WM_USER, 0, 0);
    box.RunBox();

    EXPECT_EQ(box.Result(), 2);
    EXPECT_EQ(g_seen.posted, 1);
    EXPECT_TRUE(g_seen.boxOpenAtPost); // dispatched by the box's loop, before the answer
    EXPECT_EQ(g_seen.timers, 1);
    EXPECT_EQ(idle.runs, 0);
    // The chore is a local object and has to leave the application's list before the test returns.
    app_->RemoveChore(&idle);
    Win16FreezeClock(false);
    DestroyWindow(hwnd);
}

TEST_F(PresenterTest, QuitEndsTheBoxAndReachesTheOuterLoop) {
    Answers({"OK"});
    yMessageBox box(0, -1);
    // The quit message is waiting before the box opens, so it wins over the scripted OK and the
    // box ends with the cancel value 3.
    PostQuitMessage(4);
    box.RunBox();
    EXPECT_EQ(box.Result(), 3);
    EXPECT_EQ(Transcript().at(0)["answer"], "quit");
    MSG m{};
    // The box's loop must put the quit message back with its exit code, or the outer loop would
    // not learn of it.
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 4);
}

// A script line picks a button by its index from 0 or by its label, without regard to case. "2"
// gives 9981 because it counts buttons and is no command value. A line that fits no button, the
// empty one included, cancels the box with 3.
TEST_F(PresenterTest, AnswersByIndexOrLabel) {
    struct Case {
        const char* answer;
        int16_t result;
        const char* how;
        const char* chosen; // the transcript's button
    } cases[] = {
        {"2", 9981, "script", R"({"index":2,"label":"Retry"})"},
        {"Retry", 9981, "script", R"({"index":2,"label":"Retry"})"},
        {"cancel", 3, "script", R"({"index":1,"label":"Cancel"})"},
        {"7", 3, "unmatched", "null"},
        {"Later", 3, "unmatched", "null"},
        {"", 3, "unmatched", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Answers({c.answer});
        yMessageBox box(3, -1);
        box.RunBox();
        EXPECT_EQ(box.Result(), c.result);
        EXPECT_EQ(Transcript().back()["answer"], std::string(c.how));
        EXPECT_EQ(Transcript().back()["chosen"], Json(c.chosen));
    }
}

// Opening the box while a message is being dispatched makes it run inside the loop of the box that
// is already up.
LRESULT OpensABox(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) MessageBox(0, "inner", "Inner", MB_YESNO);
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(PresenterTest, NestedBoxesPairWithTheirAnswersByTheOrderTheyOpened) {
    HWND hwnd = MakeWindow("BoxTestOpener", &OpensABox);
    ASSERT_NE(hwnd, 0);
    // The outer box takes the first answer when it opens, the inner box (opened from a message
    // the outer box's loop dispatches) the second; the inner one closes first.
    Answers({"Cancel", "Yes"});
    yMessageBox outer(1, -1);
    PostMessage(hwnd, WM_USER, 0, 0);
    outer.RunBox();
    EXPECT_EQ(outer.Result(), 3);
    auto t = Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["caption"], "Inner");
    // Transcript lines are written as boxes close, so the inner box comes first although its
    // opening number is one higher.
    EXPECT_EQ(t[0]["opened"].get<unsigned>(), t[1]["opened"].get<unsigned>() + 1);
    EXPECT_EQ(t[0]["chosen"], Json(R"({"index":0,"label":"Yes"})"));
    EXPECT_EQ(t[0]["result"], IDYES);
    EXPECT_EQ(t[1]["chosen"], Json(R"({"index":1,"label":"Cancel"})"));
    EXPECT_EQ(t[1]["result"], 3);
    DestroyWindow(hwnd);
}

// Each box continues in the script where the last one stopped. The third finds it used up and is
// cancelled with 3, recorded as "none" where a line that fits no button gives "unmatched".
TEST_F(PresenterTest, ScriptIsUsedInOrderThenRunsOut) {
    Answers({"Cancel", "OK"});
    int16_t results[3];
    for (int16_t& r : results) {
        yMessageBox box(1, -1);
        box.RunBox();
        r = box.Result();
    }
    EXPECT_EQ(results[0], 3);
    EXPECT_EQ(results[1], 2);
    EXPECT_EQ(results[2], 3);
    EXPECT_EQ(Transcript().back()["answer"], "none");
}

// A dialog that refuses to close: the presenter ends it with its cancel value.
class Stubborn : public yMessageBox {
public:
    Stubborn() : yMessageBox(1, -1) {}
    // Reports each command as handled without passing it to the base class, so the OK answer sets
    // no result and does not close the box.
    int16_t OnCommand(uint16_t, uint16_t, uint16_t, uint16_t) override { return 1; }
};

TEST_F(PresenterTest, BoxThatStaysOpenIsEnded) {
    Answers({"OK"});
    Stubborn box;
    box.RunBox();
    // OK would have given 2, so 3 proves the forced end.
    EXPECT_EQ(box.Result(), 3);
    EXPECT_EQ(Transcript().size(), 1u);
}

// With no answer a system box returns Cancel where it has that button, No for Yes/No and OK when
// OK stands alone. The answer "1" to Abort, Retry, Ignore is an index and so means Retry.
TEST_F(PresenterTest, SystemMessageBox) {
    struct Case {
        UINT type;
        const char* answer; // null: no answer
        int result;
        const char* labels;
    } cases[] = {
        {MB_OK, nullptr, IDOK, "OK"},
        {MB_OKCANCEL, nullptr, IDCANCEL, "OK,Cancel"},
        {MB_YESNO, "No", IDNO, "Yes,No"},
        {MB_YESNO, nullptr, IDNO, "Yes,No"},
        {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION, "1", IDRETRY, "Abort,Retry,Ignore"},
        {MB_YESNOCANCEL, "yes", IDYES, "Yes,No,Cancel"},
        {MB_RETRYCANCEL, nullptr, IDCANCEL, "Retry,Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels);
        if (c.answer)
            Answers({c.answer});
        else
            unsetenv("WIN16_ANSWERS");
        EXPECT_EQ(MessageBox(0, "Text", "Caption", c.type), c.result);
        auto line = Transcript().back();
        EXPECT_EQ(line["kind"], "msgbox");
        std::string labels;
        for (const auto& b : line["buttons"])
            labels += (labels.empty() ? "" : ",") + b["label"].get<std::string>();
        EXPECT_EQ(labels, c.labels);
    }
}

// The transcript is parsed back as JSON, so the comparison holds only if tab, quotes and backslash
// were escaped when written. A null caption is recorded as "Error".
TEST_F(PresenterTest, TranscriptEscapesTexts) {
    Answers({"OK"});
    EXPECT_EQ(MessageBox(0, "tab\there \"quoted\" back\\slash", nullptr, MB_OK), IDOK);
    EXPECT_EQ(Transcript().back()["text"], "tab\there \"quoted\" back\\slash");
    EXPECT_EQ(Transcript().back()["caption"], "Error");
}

// Bad content raises xGeneral and an absent list xResourceNotFound; for 30005 CreateView returns
// null and does not throw.
TEST_F(PresenterTest, MalformedResourcesAreRefused) {
    cModule module(Win16ProgramInstance());
    EXPECT_THROW(cMultiStringList(module, 30001), xGeneral); // not sorted
    EXPECT_THROW(cMultiStringList(module, 30002), xGeneral); // offset past the end
    EXPECT_THROW(cMultiStringList(module, 30004), xResourceNotFound);
    EXPECT_THROW(module.CreateView(30003, nullptr, nullptr), xGeneral);
    EXPECT_EQ(module.CreateView(30005, nullptr, nullptr), nullptr);
}

} // namespace
