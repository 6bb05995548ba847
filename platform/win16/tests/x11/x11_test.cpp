// The windows presenter on a virtual X server: boxes answered by synthetic clicks and keys, and
// dialogs shown with the same pixels as their headless pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "testing/support/dirs.h"
#include "testing/support/transcript.h"
#include "testing/support/xvfb.h"
#include "win16/dialog.h"
#include "win16/dialogs.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/module.h"
#include "win16/msgbox.h"
#include "win16/surface.h"
#include "win16/user.h"

namespace fs = std::filesystem;

namespace {

// Runs message boxes and dialogs against a virtual X server started once per suite, and compares
// what the display shows with the headless pictures and the transcript. The box test blocks inside
// MessageBox, so a repeating timer callback finds the box, takes its picture and injects the
// input, while a second timer ends a box that nobody answers. The dialog tests are modeless and
// drive the loop themselves when they need to. Callbacks are plain functions, so they pass results
// to the tests through globals that have to be reset before each use.
class OnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new kittest::Xvfb;
        // Without a server input_ stays null; SetUp tests Started() first and skips, so the null
        // is never used.
        if (!server_->Started()) return;
        server_->Use();
        ::unsetenv("WIN16_PRESENTER");
        ::unsetenv("WIN16_ANSWERS");
        // A failed assertion returns from here before input_ is made, which SetUp then reports as
        // a failure in each test.
        ASSERT_TRUE(Win16OnDisplay());
        input_ = new kittest::XScreen(server_->Display());
    }
    static void TearDownTestSuite() {
        delete input_;
        input_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->Started())
            GTEST_SKIP() << "no X server for the display tests: " << server_->Error();
        ASSERT_TRUE(input_ && input_->Open());
        ::setenv("WIN16_TRANSCRIPT", dir_.Host("transcript").c_str(), 1);
        ::setenv("WIN16_SCREENSHOTS", dir_.Host().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("WIN16_TRANSCRIPT");
        ::unsetenv("WIN16_SCREENSHOTS");
    }


    // Runs the loop until done says so or 10 seconds of real time pass.
    static bool PumpUntil(const std::function<bool()>& done) {
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps during
        // the wait.
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > 10000) return false;
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            // The wait is bounded so that done is asked again even if no message arrives.
            Win16Wait(20);
        }
        return true;
    }

    static kittest::Xvfb* server_;
    static kittest::XScreen* input_;
    // The fixture is built anew for each test, so transcripts and screenshots of different tests
    // never mix.
    kittest::TempDir dir_{"x11"};
};

kittest::Xvfb* OnX::server_ = nullptr;
kittest::XScreen* OnX::input_ = nullptr;

// What the test does to the box once it is shown.
std::function<void(HWND)> g_act;
bool g_acted = false;
win16::Surface g_shown;

void ActOnBox(HWND, UINT, UINT id, DWORD) {
    HWND box = FindWindow("#32770", "Question");
    RECT r{};
    // Returning early leaves the timer running, so the next tick tries again until the box exists
    // and has its buttons.
    if (g_acted || !box || !Win16BoxButtonRect(box, 0, &r)) return;
    // Acts only once the display shows the box, else input could reach the root window.
    if (!Win16DisplayPicture(box, &g_shown)) return;
    // Marked and stopped before acting, so a further tick cannot answer the box twice.
    g_acted = true;
    KillTimer(0, id);
    g_act(box);
}

// Ends the box with -99, which no case expects, so a lost click or key fails the test instead of
// hanging it.
void GiveUp(HWND, UINT, UINT id, DWORD) {
    KillTimer(0, id);
    if (HWND box = FindWindow("#32770", "Question")) Win16EndModal(box, -99);
}

TEST_F(OnX, BoxIsAnsweredByClicksAndKeys) {
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        int result;
        int chosen; // -1: none
    } cases[] = {
        {"click on No",
         [](HWND box) {
             RECT r{};
             Win16BoxButtonRect(box, 1, &r);
             EXPECT_TRUE(input_->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2));
         },
         IDNO, 1},
        {"Escape",
         [](HWND box) {
             RECT r{};
             Win16BoxButtonRect(box, 0, &r);
             EXPECT_TRUE(input_->PointAt(r.left + 1, r.top + 1)); // keys go to the box
             input_->Key("Escape");
         },
         IDCANCEL, -1},
        {"Enter",
         [](HWND box) {
             RECT r{};
             Win16BoxButtonRect(box, 0, &r);
             EXPECT_TRUE(input_->PointAt(r.left + 1, r.top + 1));
             input_->Key("Return");
         },
         IDYES, 0},
        {"Tab twice, Enter",
         [](HWND box) {
             // Two tabs move the focus from button 0 to button 2, so Enter gives IDCANCEL with
             // index 2, whereas Escape gives the same result with no button chosen.
             RECT r{};
             Win16BoxButtonRect(box, 0, &r);
             EXPECT_TRUE(input_->PointAt(r.left + 1, r.top + 1));
             input_->Key("Tab");
             input_->Key("Tab");
             input_->Key("Return");
         },
         IDCANCEL, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed for each case, since the check below wants exactly one line.
        fs::remove(dir_.Host("transcript"));
        g_act = c.act;
        g_acted = false;
        // Cleared so that a picture left by the previous case cannot match.
        g_shown = {};
        SetTimer(0, 0, 50, ActOnBox);
        UINT guard = SetTimer(0, 0, 10000, GiveUp);
        int result = MessageBox(0, "Remove the daemon?", "Question", MB_YESNOCANCEL);
        // Needed when the box was answered in time, else the guard could fire during a later case
        // and end its box.
        KillTimer(0, guard);
        EXPECT_EQ(result, c.result);
        auto lines = kittest::ReadTranscript(dir_.Host("transcript"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["answer"], "x11");
        if (c.chosen < 0)
            EXPECT_TRUE(lines[0]["chosen"].is_null());
        else
            EXPECT_EQ(lines[0]["chosen"]["index"], c.chosen);
        // The display showed the box's headless picture, which went to the screenshot.
        int opened = lines[0]["opened"];
        // The transcript's number names the file: opened 3 is read from box-3.png.
        win16::Surface png;
        ASSERT_TRUE(win16::ReadPng(dir_.Host("box-" + std::to_string(opened) + ".png"), png));
        EXPECT_EQ(g_shown.width, png.width);
        EXPECT_TRUE(g_shown.pixels == png.pixels);
        win16::WritePng(g_shown, KIT_SCREENSHOTS "/box.png");
    }
}

int g_command = 0;

BOOL DialogProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    // Keeps the command's id for the tests; other messages return FALSE and so count as not
    // handled.
    if (msg == WM_COMMAND) g_command = wParam;
    return msg == WM_COMMAND;
}

TEST_F(OnX, DialogsShowTheirHeadlessPixels) {
    struct Case {
        int id;
        // Holds edges, not a size: {19, 34, 306, 145} is 287 by 111 pixels.
        RECT frame; // dialog units to pixels (6 x 12 per 4 x 8), with frame and caption
        int item;
        const char* text;
    } cases[] = {
        {1541, {19, 34, 306, 145}, 1543, "42% done"},
        {101, {0, 0, 261, 126}, 1000, "Mon 07:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND dlg = CreateDialog(Win16ProgramInstance(), MAKEINTRESOURCE(static_cast<WORD>(c.id)), 0,
                                DialogProc);
        ASSERT_NE(dlg, 0);
        ShowWindow(dlg, SW_SHOW);
        // Set after the dialog is shown, so the display must also have followed a later change to
        // match.
        SetDlgItemText(dlg, c.item, c.text);
        RECT r{};
        GetWindowRect(dlg, &r);
        EXPECT_EQ(r.left, c.frame.left);
        EXPECT_EQ(r.top, c.frame.top);
        EXPECT_EQ(r.right, c.frame.right);
        EXPECT_EQ(r.bottom, c.frame.bottom);
        const win16::Surface* headless = Win16WindowSurface(dlg);
        ASSERT_NE(headless, nullptr);
        // The caption bar, and ink in the item's text.
        EXPECT_EQ(headless->At(4, 5), RGB(0, 0, 128));
        win16::Surface shown;
        ASSERT_TRUE(Win16DisplayPicture(dlg, &shown));
        EXPECT_TRUE(shown.pixels == headless->pixels);
        std::string png = KIT_SCREENSHOTS "/dialog-" + std::to_string(c.id) + ".png";
        ASSERT_TRUE(Win16SaveWindowPng(dlg, png.c_str()));
        win16::Surface back;
        ASSERT_TRUE(win16::ReadPng(png, back));
        EXPECT_TRUE(back.pixels == headless->pixels);
        DestroyWindow(dlg);
    }
}

TEST_F(OnX, ClickOnADialogsButtonSendsItsCommand) {
    HWND dlg = CreateDialog(Win16ProgramInstance(), MAKEINTRESOURCE(101), 0, DialogProc);
    ASSERT_NE(dlg, 0);
    HWND button = GetDlgItem(dlg, 1);
    RECT d{}, b{};
    GetWindowRect(dlg, &d);
    GetWindowRect(button, &b);
    // The button's rectangle is taken as relative to the client area, so the click adds the
    // dialog's origin and this offset. With d.left 0, o.x 3 and button edges 100 and 140, x is 0 +
    // 3 + 120 = 123.
    POINT o = Win16ClientOffset(WS_POPUP | WS_CAPTION);
    win16::Surface shown;
    ASSERT_TRUE(Win16DisplayPicture(dlg, &shown));
    // Reset after creation, so only a command that follows the click counts.
    g_command = 0;
    ASSERT_TRUE(
        input_->Click(d.left + o.x + (b.left + b.right) / 2, d.top + o.y + (b.top + b.bottom) / 2));
    // The click comes back through the X server, so the loop has to run before the command can
    // arrive.
    EXPECT_TRUE(PumpUntil([] { return g_command != 0; }));
    EXPECT_EQ(g_command, 1);
    DestroyWindow(dlg);
}

} // namespace
