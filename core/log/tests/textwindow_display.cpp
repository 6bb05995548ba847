// The log window on a virtual X server: the display shows its headless pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log/tests/log_fixture.h"
#include "core/log/textwindow.h"
#include "testing/support/xvfb.h"
#include "win16/surface.h"

namespace {

class LogWindowOnDisplay : public logtest::LogFixture {};

TEST_F(LogWindowOnDisplay, ShowsItsTextWithTheHeadlessPixels) {
    kittest::Xvfb server;
    if (!server.Started()) GTEST_SKIP() << "no X server for the display test: " << server.Error();
    server.Use();
    ASSERT_TRUE(Win16OnDisplay());
    log_->UseLogWindow();
    for (const char* line : {"Connecting to the service", "Logged in", "Checking for mail"}) {
        log_->WriteText(10, line);
        log_->NewLine(10);
    }
    HWND hwnd = log_->LogWindow()->Window();
    const win16::Surface* headless = Win16WindowSurface(hwnd);
    ASSERT_NE(headless, nullptr);
    win16::Surface shown;
    ASSERT_TRUE(Win16DisplayPicture(hwnd, &shown));
    EXPECT_TRUE(shown.pixels == headless->pixels);
    // Ink in the edit control's first lines, none far below them.
    POINT o = Win16ClientOffset(WS_OVERLAPPEDWINDOW);
    int ink = 0, below = 0;
    for (int y = o.y + 2; y < o.y + 50; ++y)
        for (int x = o.x + 2; x < o.x + 200; ++x)
            ink += shown.At(x, y) != RGB(255, 255, 255);
    for (int y = o.y + 80; y < o.y + 200; ++y)
        for (int x = o.x + 2; x < o.x + 200; ++x)
            below += shown.At(x, y) != RGB(255, 255, 255);
    EXPECT_GT(ink, 200);
    EXPECT_EQ(below, 0);
    EXPECT_TRUE(win16::WritePng(shown, KIT_SCREENSHOTS "/log-window.png"));
    // A close request from the display is refused while the log exists.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    log_.reset();
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    ::unsetenv("DISPLAY");
}

} // namespace
