// The log window: output mode 4, its text and limit, and closing with and without its log.
#include <gtest/gtest.h>

#include <string>

#include "core/log/tests/log_fixture.h"
#include "core/log/textwindow.h"
#include "win16/controls.h"
#include "win16/kernel.h"
#include "win16/surface.h"

namespace {

using logtest::LogFixture;

// The buffer is 16 bytes longer than the limit, so a text that broke the limit would come back too
// long instead of being cut to fit. GetWindowText returns the count of characters copied, and
// resizing to it drops the unused zero bytes.
std::string EditText(HWND edit) {
    std::string s(yTextWindow::kTextLimit + 16, '\0');
    s.resize(static_cast<size_t>(GetWindowText(edit, s.data(), static_cast<int>(s.size()))));
    return s;
}

class LogWindow : public LogFixture {};

TEST_F(LogWindow, ModeFourWritesEventsWithoutIndentation) {
    log_->UseLogWindow();
    EXPECT_EQ(log_->OutputMode(), yLog::kWindow);
    yTextWindow* w = log_->LogWindow();
    ASSERT_NE(w, nullptr);
    // UseLogWindow is called twice to show that the log keeps the yTextWindow it already has.
    log_->UseLogWindow(); // no second window
    EXPECT_EQ(log_->LogWindow(), w);
    HWND edit = w->Edit();
    ASSERT_TRUE(IsWindowVisible(w->Window()));
    char caption[32];
    GetWindowText(w->Window(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Log Window");
    log_->Indent();
    for (const char* t : {"a", "b", "c"})
        log_->WriteText(10, t);
    log_->NewLine(10);
    log_->WriteText(10, "d");
    // Each event is followed by two spaces, and a line break leaves two more at the start of the
    // next line. The Indent call above adds nothing to them. No time stamp appears, since the
    // fixture's profile sets TIMESTAMP to 0.
    EXPECT_EQ(EditText(edit), "a  b  c  \r\n  d  ");
    // A file that does not exist also reads as an empty string here. Bytes closes the log's file
    // as well, yet the window keeps its text, as the last check confirms.
    EXPECT_EQ(Bytes(), ""); // the file is not touched
    // Typing changes nothing.
    SendMessage(edit, WM_CHAR, 'x', 0);
    EXPECT_EQ(EditText(edit), "a  b  c  \r\n  d  ");
}

TEST_F(LogWindow, ClosesOnlyOnceTheLogIsGoneAndKeepsItsText) {
    log_->UseLogWindow();
    yTextWindow* w = log_->LogWindow();
    // The handles are copied out now because w is deleted together with its window, while a handle
    // can still be passed to IsWindow afterwards.
    HWND hwnd = w->Window(), edit = w->Edit();
    log_->WriteText(10, "kept");
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    // The log has not called the window closable, so WindowClosing returns 0 and Procedure
    // swallows the message.
    EXPECT_TRUE(IsWindow(hwnd));
    log_.reset();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(EditText(edit), "kept  ");
    // This time WindowClosing destroys the window, and WM_DESTROY then deletes the object, so w
    // must not be used from here on.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(LogWindow, DestroyedWindowClearsTheLogsPointer) {
    log_->UseLogWindow();
    // DestroyWindow sends no WM_CLOSE, so the closable check is bypassed. The object's destructor
    // runs from WM_DESTROY and clears the log's pointer through owner_.
    DestroyWindow(log_->LogWindow()->Window());
    EXPECT_EQ(log_->LogWindow(), nullptr);
    log_->WriteText(10, "nowhere"); // nothing to write to, nothing breaks
    log_->UseLogWindow();           // a new window
    ASSERT_NE(log_->LogWindow(), nullptr);
    // The text written while there was no window was not kept for the new one.
    EXPECT_EQ(log_->LogWindow()->Buffer(), "");
}

TEST_F(LogWindow, TextStaysWithinTheLimitEndingInTheNewest) {
    log_->UseLogWindow();
    yTextWindow* w = log_->LogWindow();
    // Most lines take 16 bytes ("event 9999", two spaces, the line break, two spaces), which makes
    // 158,890 bytes in all, several times the limit.
    for (int i = 0; i < 10000; ++i) {
        log_->WriteText(10, ("event " + std::to_string(i)).c_str());
        log_->NewLine(10);
    }
    std::string text = EditText(w->Edit());
    EXPECT_LE(text.size(), yTextWindow::kTextLimit);
    // Cutting at a line start removes at most the rest of one line beyond what is needed, here up
    // to 15 bytes, so a margin of 40 is enough.
    EXPECT_GT(text.size(), yTextWindow::kTextLimit - 40);
    // The 16 bytes are 10 for the event, 2 spaces, 2 for the line break and the 2 spaces that open
    // the next line.
    EXPECT_EQ(text.substr(text.size() - 16), "event 9999  \r\n  ");
    // With position 0, rfind tests only the beginning of the text. The two spaces belong to the
    // line because they follow the previous line break.
    EXPECT_EQ(text.rfind("  event ", 0), 0u) << "starts at a whole line";
    // A newest line alone over the limit keeps its end.
    std::string big(yTextWindow::kTextLimit + 100, 'x');
    big.back() = 'E';
    // The length parameter is an int16_t, which ends at 32,767, and the string has 32,865 bytes.
    // It therefore goes in as pieces of 30,000 and 2,865.
    log_->WriteBytes(10, big.data(), static_cast<int16_t>(30000));
    log_->WriteBytes(10, big.data() + 30000, static_cast<int16_t>(big.size() - 30000));
    text = EditText(w->Edit());
    // No line break is left after the cut, so Append removes exactly the surplus and the size
    // lands on the limit itself.
    EXPECT_EQ(text.size(), yTextWindow::kTextLimit);
    EXPECT_EQ(text.substr(text.size() - 3), "E  ");
}

TEST_F(LogWindow, PictureShowsTheText) {
    log_->UseLogWindow();
    HWND hwnd = log_->LogWindow()->Window();
    const win16::Surface* before = Win16WindowSurface(hwnd);
    ASSERT_NE(before, nullptr);
    // A copy is needed, since the pointer leads to the window's surface and the next write may
    // repaint it.
    std::vector<COLORREF> empty = before->pixels;
    log_->WriteText(10, "Some text for the picture");
    const win16::Surface* after = Win16WindowSurface(hwnd);
    EXPECT_NE(after->pixels, empty);
}

// A log window holding lines "line 0" to "line 99" and one line of 300 characters.
class ScrolledLogWindow : public LogWindow {
protected:
    void SetUp() override {
        LogWindow::SetUp();
        log_->UseLogWindow();
        for (int i = 0; i < 100; ++i) {
            log_->WriteText(10, ("line " + std::to_string(i)).c_str());
            log_->NewLine(10);
        }
        // This line gives the horizontal bar something to scroll. No line break follows, so it
        // stays the last line, with index 100.
        log_->WriteText(10, std::string(300, 'w').c_str());
        edit_ = log_->LogWindow()->Edit();
        log_->LogWindow()->ShowAtTop();
    }
    int First() const { return static_cast<int>(SendMessage(edit_, EM_GETFIRSTVISIBLELINE, 0, 0)); }
    // The upper end of the scroll range serves as the first visible line of a view scrolled fully
    // down, not as the index of the last line.
    int Last() const {
        int lo = 0, hi = 0;
        GetScrollRange(edit_, SB_VERT, &lo, &hi);
        return hi;
    }
    void Key(WPARAM key, bool control = false) {
        // The message itself carries no Ctrl state, so the key state is set around it and reset at
        // once, which keeps later keys unaffected.
        Win16SetKeyState(static_cast<int>(VK_CONTROL), control);
        SendMessage(edit_, WM_KEYDOWN, key, 1);
        Win16SetKeyState(static_cast<int>(VK_CONTROL), false);
    }
    // A click (or a drag to toY) at x, y of the edit control.
    void Click(int x, int y, int toY = -1) {
        SendMessage(edit_, WM_LBUTTONDOWN, 0, MAKELONG(x, y));
        // A negative toY means a plain click: no move is sent and the button is released where it
        // was pressed.
        if (toY >= 0) SendMessage(edit_, WM_MOUSEMOVE, 0, MAKELONG(x, toY));
        SendMessage(edit_, WM_LBUTTONUP, 0, MAKELONG(x, toY >= 0 ? toY : y));
    }
    HWND edit_ = 0;
};

TEST_F(ScrolledLogWindow, KeysAndScrollBarsReachEveryLine) {
    RECT r{};
    GetWindowRect(edit_, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // The bar covers w - 18 to w - 2, so w - 9 hits it near its middle.
    int barX = w - 9; // the vertical bar, 17 wide inside the border
    int page = 0;
    ASSERT_EQ(First(), 0);
    ASSERT_GT(Last(), 50); // far more lines than the window shows
    const int last = Last();
    // The steps depend on their order: each starts where the one before left the view, and the
    // later expectations use the page size found by the first.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<int()> first;
    } steps[] = {
        {"Page Down", [&] { Key(VK_NEXT); }, [&] { return page = First(); }},
        {"Down", [&] { Key(VK_DOWN); }, [&] { return page + 1; }},
        {"Up", [&] { Key(VK_UP); }, [&] { return page; }},
        {"Page Up", [&] { Key(VK_PRIOR); }, [] { return 0; }},
        {"Ctrl+End", [&] { Key(VK_END, true); }, [&] { return last; }},
        {"Ctrl+Home", [&] { Key(VK_HOME, true); }, [] { return 0; }},
        // The vertical bar ends above the horizontal one, which is 17 high.
        {"the down arrow", [&] { Click(barX, h - 1 - 17 - 5); }, [] { return 1; }},
        {"the up arrow", [&] { Click(barX, 4); }, [] { return 0; }},
        {"the track below the thumb", [&] { Click(barX, h / 2); }, [&] { return page; }},
        {"the thumb dragged to the end",
         [&] {
             Key(VK_HOME, true); // the thumb at the top of the track
             // The press at y = 26 passes 1 of border and 17 of arrow button and lands 8 into the
             // thumb. The release at h - 17 lies past the end of the track, so the view must stop
             // at its last position.
             Click(barX, 1 + 17 + 8, h - 17);
         },
         [&] { return last; }},
        {"the wheel's scroll up", [&] { SendMessage(edit_, WM_VSCROLL, SB_LINEUP, 0); },
         [&] { return last - 1; }},
        {"typing", [&] { SendMessage(edit_, WM_CHAR, 'x', 0); }, [&] { return last - 1; }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // The expectation is evaluated after the action because Page Down's own one records in
        // page where the view landed.
        int want = s.first();
        EXPECT_EQ(First(), want);
    }
    // This gives the recorded page size a lower bound, which the first step could not check
    // against anything.
    EXPECT_GT(page, 10);
    // Columns: the long line scrolls right and back; typing changed nothing.
    Key(VK_RIGHT);
    EXPECT_EQ(GetScrollPos(edit_, SB_HORZ), 1);
    // Without Ctrl, Home moves the columns back and leaves the lines alone; with Ctrl, in the
    // steps above, it went to the first line.
    Key(VK_HOME);
    EXPECT_EQ(GetScrollPos(edit_, SB_HORZ), 0);
    // Neither the numbered lines nor the long one contains an x, so one found here could come only
    // from the typing step.
    EXPECT_EQ(EditText(edit_).find('x'), std::string::npos);
}

TEST_F(ScrolledLogWindow, NewTextIsFollowedOnlyFromTheLastLine) {
    // Scrolled up: the first visible line stays.
    Key(VK_NEXT);
    // One page down is still short of the end of the range, so ShowBuffer must not jump to the
    // bottom.
    int first = First();
    log_->WriteText(10, "more");
    log_->NewLine(10);
    EXPECT_EQ(First(), first);
    // At the last line: the view follows the end.
    Key(VK_END, true);
    int last = Last();
    log_->WriteText(10, "more");
    log_->NewLine(10);
    log_->WriteText(10, "and more");
    log_->NewLine(10);
    // WriteText extends the current line and only NewLine starts another, so the two breaks raise
    // the range by 2.
    EXPECT_EQ(Last(), last + 2);
    EXPECT_EQ(First(), last + 2);
    // ShowAtTop goes back to line 1, column 1.
    Key(VK_RIGHT);
    log_->LogWindow()->ShowAtTop();
    EXPECT_EQ(First(), 0);
    EXPECT_EQ(GetScrollPos(edit_, SB_HORZ), 0);
}

TEST_F(LogWindow, ExportsByOrdinal) {
    HINSTANCE core = GetModuleHandle("CORESVC");
    ASSERT_NE(core, 0);
    auto at = [&](int ordinal) {
        FARPROC p = GetProcAddress(core, MAKEINTRESOURCE(static_cast<WORD>(ordinal)));
        // A missing ordinal is recorded without leaving the test, because the lambda has to return
        // a value. The HasFailure check below stops the test before a null pointer is called.
        EXPECT_NE(p, nullptr) << ordinal;
        return p;
    };
    // The casts are not checked by anything, so each signature must match the declaration in
    // textwindow.h.
    auto construct = reinterpret_cast<yTextWindow* (*)(cApplication*, void*)>(at(349));
    auto destruct = reinterpret_cast<void (*)(yTextWindow*, uint16_t)>(at(388));
    auto createView = reinterpret_cast<void (*)(yTextWindow*)>(at(73));
    auto showBuffer = reinterpret_cast<void (*)(yTextWindow*)>(at(269));
    auto showAtTop = reinterpret_cast<void (*)(yTextWindow*)>(at(257));
    auto closing = reinterpret_cast<int16_t (*)(yTextWindow*, HWND)>(at(60));
    auto debugHook = reinterpret_cast<void (*)(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                               uint16_t, uint16_t)>(at(124));
    auto isA = reinterpret_cast<cObject* (*)(yTextWindow*, const cClassRecord*)>(at(282));
    auto classRecord = reinterpret_cast<const cClassRecord* (*)()>(at(309));
    auto classId = reinterpret_cast<const cClassRecord* (*)(const yTextWindow*)>(at(35));
    if (HasFailure()) return;

    // Null memory makes the entry point allocate the object itself, so it is also the one to free
    // it.
    yTextWindow* w = construct(nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    HWND hwnd = w->Window();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(GetParent(w->Edit()), hwnd);
    EXPECT_EQ(FindWindow(nullptr, "Log Window"), hwnd);
    createView(w); // the window is there: no second one
    EXPECT_EQ(w->Window(), hwnd);
    EXPECT_STREQ(classRecord()->name, "yTextWindow");
    EXPECT_EQ(classId(w), classRecord());
    EXPECT_EQ(isA(w, classRecord()), w);
    EXPECT_EQ(isA(w, cObject::ClassRecord()), w);
    EXPECT_EQ(isA(w, yLog::ClassRecord()), nullptr);
    // The length 8 counts both bytes of the line break. Append changes only the buffer, and the
    // control shows the text after showBuffer.
    w->Append("one\r\ntwo", 8);
    showBuffer(w);
    EXPECT_EQ(EditText(w->Edit()), "one\r\ntwo");
    SendMessage(w->Edit(), WM_VSCROLL, SB_BOTTOM, 0);
    showAtTop(w);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(SendMessage(w->Edit(), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    debugHook(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(closing(w, hwnd), 0); // not closable yet
    EXPECT_TRUE(IsWindow(hwnd));
    // Bit 0 frees the memory too, as the object was allocated by construct. Only the window handle
    // may be looked at afterwards.
    destruct(w, 1);
    EXPECT_FALSE(IsWindow(hwnd));

    // In memory of the caller's, closed once closable: the window's end ends the object.
    alignas(yTextWindow) unsigned char memory[sizeof(yTextWindow)];
    w = construct(nullptr, memory);
    ASSERT_EQ(static_cast<void*>(w), static_cast<void*>(memory));
    hwnd = w->Window();
    w->SetClosable();
    // Destroying the window runs the destructor in place and leaves the array alone. No destruct
    // call may follow, or the destructor would run twice.
    EXPECT_EQ(closing(w, hwnd), 1);
    EXPECT_FALSE(IsWindow(hwnd));
}

} // namespace
