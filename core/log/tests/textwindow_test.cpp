// The log window: output mode 4, its text and limit, and closing with and without its log.
#include <gtest/gtest.h>

#include <string>

#include "core/log/tests/log_fixture.h"
#include "core/log/textwindow.h"
#include "win16/surface.h"

namespace {

using logtest::LogFixture;

// The buffer is larger than the limit, so text that outgrew it would show up in the tests instead
// of being cut here. The resize keeps the count of characters that GetWindowText returned.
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
    log_->UseLogWindow(); // no second window
    EXPECT_EQ(log_->LogWindow(), w);
    HWND edit = w->Edit();
    ASSERT_TRUE(IsWindowVisible(w->Window()));
    char caption[32];
    GetWindowText(w->Window(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Log Window");
    // The level is raised so that the line break below would show any indentation; the window mode
    // must leave it out.
    log_->Indent();
    for (const char* t : {"a", "b", "c"})
        log_->WriteText(10, t);
    log_->NewLine(10);
    log_->WriteText(10, "d");
    EXPECT_EQ(EditText(edit), "a  b  c  \r\n  d  ");
    EXPECT_EQ(Bytes(), ""); // the file is not touched
    // Typing changes nothing.
    SendMessage(edit, WM_CHAR, 'x', 0);
    EXPECT_EQ(EditText(edit), "a  b  c  \r\n  d  ");
}

// The first close request arrives while the log exists and is ignored; the second, after the log
// is gone, destroys the window.
TEST_F(LogWindow, ClosesOnlyOnceTheLogIsGoneAndKeepsItsText) {
    log_->UseLogWindow();
    yTextWindow* w = log_->LogWindow();
    // Both handles are copied now because w is deleted together with its window and cannot be
    // asked after the last close.
    HWND hwnd = w->Window(), edit = w->Edit();
    log_->WriteText(10, "kept");
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    log_.reset();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(EditText(edit), "kept  ");
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
}

// DestroyWindow bypasses the refusal to close, which applies to WM_CLOSE. The document is deleted
// with its window, and its destructor clears the log's pointer.
TEST_F(LogWindow, DestroyedWindowClearsTheLogsPointer) {
    log_->UseLogWindow();
    DestroyWindow(log_->LogWindow()->Window());
    EXPECT_EQ(log_->LogWindow(), nullptr);
    log_->WriteText(10, "nowhere"); // nothing to write to, nothing breaks
    log_->UseLogWindow();           // a new window
    ASSERT_NE(log_->LogWindow(), nullptr);
    EXPECT_EQ(log_->LogWindow()->Buffer(), "");
}

TEST_F(LogWindow, TextStaysWithinTheLimitEndingInTheNewest) {
    log_->UseLogWindow();
    yTextWindow* w = log_->LogWindow();
    for (int i = 0; i < 10000; ++i) {
        log_->WriteText(10, ("event " + std::to_string(i)).c_str());
        log_->NewLine(10);
    }
    std::string text = EditText(w->Edit());
    EXPECT_LE(text.size(), yTextWindow::kTextLimit);
    // Text is dropped by whole lines and a line here has at most 16 characters, so trimming cannot
    // take the text 40 below the limit.
    EXPECT_GT(text.size(), yTextWindow::kTextLimit - 40);
    // "event 9999" has 10 characters, its blanks 2, the break 2 and the blanks of the break's
    // event 2: 16 together.
    EXPECT_EQ(text.substr(text.size() - 16), "event 9999  \r\n  ");
    EXPECT_EQ(text.rfind("  event ", 0), 0u) << "starts at a whole line";
    // A newest line alone over the limit keeps its end.
    std::string big(yTextWindow::kTextLimit + 100, 'x');
    big.back() = 'E';
    log_->WriteBytes(10, big.data(), static_cast<int16_t>(30000));
    log_->WriteBytes(10, big.data() + 30000, static_cast<int16_t>(big.size() - 30000));
    text = EditText(w->Edit());
    // With the blanks the last line has 32871 characters and no line start after the cut, so
    // exactly the excess is dropped and the text fills the limit.
    EXPECT_EQ(text.size(), yTextWindow::kTextLimit);
    EXPECT_EQ(text.substr(text.size() - 3), "E  ");
}

TEST_F(LogWindow, PictureShowsTheText) {
    log_->UseLogWindow();
    HWND hwnd = log_->LogWindow()->Window();
    const win16::Surface* before = Win16WindowSurface(hwnd);
    ASSERT_NE(before, nullptr);
    // A copy of the pixels, so that the comparison still holds if the window is redrawn into the
    // same surface.
    std::vector<COLORREF> empty = before->pixels;
    log_->WriteText(10, "Some text for the picture");
    const win16::Surface* after = Win16WindowSurface(hwnd);
    EXPECT_NE(after->pixels, empty);
}

} // namespace
