// The splash window's place and picture, its 4-second end on the platform clock, and the
// program's start of the client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "splash.h"
#include "testing/support/clock.h"
#include "testing/support/dirs.h"
#include "testing/support/pty.h"
#include "testing/support/xvfb.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/module.h"
#include "win16/program.h"
#include "win16/surface.h"

namespace fs = std::filesystem;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

TEST(Splash, WindowPictureAndTimerOnThePlatformClock) {
    kittest::FrozenClock clock;
    ASSERT_TRUE(InitApplication(Win16ProgramInstance()));
    HWND hwnd = InitInstance(Win16ProgramInstance(), SW_SHOW);
    ASSERT_NE(hwnd, 0);
    RECT r{};
    GetWindowRect(hwnd, &r);
    // 640 x 480: ((640 - 500) / 2, (480 - 310) / 2), 500 x 325.
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.top, 85);
    EXPECT_EQ(r.right - r.left, 500);
    EXPECT_EQ(r.bottom - r.top, 325);

    const win16::Surface* s = Win16WindowSurface(hwnd);
    ASSERT_NE(s, nullptr);
    POINT o = Win16ClientOffset(WS_POPUP | WS_DLGFRAME);
    auto at = [&](int x, int y) { return s->At(o.x + x, o.y + y); };
    // The bitmap, 422 x 114 at 4 bits per pixel, at client (20, 22): its grey frame from (20, 22)
    // to (441, 129), white around it.
    EXPECT_EQ(at(20, 22), RGB(128, 128, 128));
    EXPECT_EQ(at(20 + 421, 22 + 107), RGB(128, 128, 128));
    EXPECT_EQ(at(19, 22), kWhite);
    EXPECT_EQ(at(20, 21), kWhite);
    EXPECT_EQ(at(442, 129), kWhite);
    // Its rows under the frame are white where the title line runs through them (x 125 on, the
    // title's left 145 in the window).
    HBITMAP bitmap = LoadBitmap(Win16ProgramInstance(), MAKEINTRESOURCE(200));
    ASSERT_NE(bitmap, 0);
    BITMAP bm{};
    GetObject(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 422);
    EXPECT_EQ(bm.bmHeight, 114);
    HDC mem = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(mem, bitmap);
    int drawn = 0;
    for (int y = 108; y < 114; ++y)
        for (int x = 125; x < 422; ++x)
            drawn += GetPixel(mem, x, y) != kWhite;
    EXPECT_EQ(drawn, 0);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bitmap);
    // The rule at y 295 from x 145 to the client's right edge.
    EXPECT_EQ(at(144, 295), kWhite);
    for (int x : {145, 300, 491})
        EXPECT_EQ(at(x, 295), kBlack) << x;
    EXPECT_EQ(at(300, 294), kWhite);
    EXPECT_EQ(at(300, 296), kWhite);
    // Text in the notices' band, none below the rule.
    int inked = 0, below = 0;
    for (int y = 130; y < 290; ++y)
        for (int x = 145; x < 490; ++x)
            inked += at(x, y) != kWhite;
    for (int y = 297; y < 315; ++y)
        for (int x = 0; x < 490; ++x)
            below += at(x, y) != kWhite;
    EXPECT_GT(inked, 500);
    EXPECT_EQ(below, 0);

    // The loop ends on the window's timer, 4 seconds on, with 0.
    DWORD start = GetTickCount();
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0))
        DispatchMessage(&msg);
    EXPECT_EQ(GetTickCount() - start, 4000u);
    EXPECT_EQ(msg.wParam, 0);
    DestroyWindow(hwnd);
    FreeResources();
    EXPECT_EQ(hBoldFont, 0);
}

// On a display: the window where the screen's centring puts it, with its headless pixels, in
// the free fonts.
TEST(Splash, OnADisplayShowsItsHeadlessPixels) {
    kittest::Xvfb server;
    if (!server.Started()) GTEST_SKIP() << "no X server for the display test: " << server.Error();
    server.Use();
    ASSERT_TRUE(Win16OnDisplay());
    InitApplication(Win16ProgramInstance()); // registered already when the tests share a process
    HWND hwnd = InitInstance(Win16ProgramInstance(), SW_SHOW);
    ASSERT_NE(hwnd, 0);
    win16::Surface shown;
    ASSERT_TRUE(Win16DisplayPicture(hwnd, &shown));
    const win16::Surface* headless = Win16WindowSurface(hwnd);
    ASSERT_NE(headless, nullptr);
    EXPECT_EQ(shown.width, 500);
    EXPECT_EQ(shown.height, 325);
    EXPECT_TRUE(shown.pixels == headless->pixels);
    POINT o = Win16ClientOffset(WS_POPUP | WS_DLGFRAME);
    EXPECT_EQ(shown.At(o.x + 20, o.y + 22), RGB(128, 128, 128));
    EXPECT_EQ(shown.At(o.x + 300, o.y + 295), RGB(0, 0, 0));
    EXPECT_TRUE(win16::WritePng(shown, KIT_SCREENSHOTS "/splash.png"));
    DestroyWindow(hwnd);
    FreeResources();
    ::unsetenv("DISPLAY");
}

TEST(Splash, StartsTheClientAtOnceAndEndsAfterFourSeconds) {
    kittest::ProgramDir dir;
    // A stand-in client that notes it was started.
    dir.Write("VL1.EXE", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n");
    fs::permissions(dir.Path() / "VL1.EXE", fs::perms::owner_all, fs::perm_options::replace);
    auto begin = std::chrono::steady_clock::now();
    kittest::RunResult r = dir.Run("SPLASH.EXE", {}, {}, 20000);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_EQ(dir.Read("started"), "started\n");
}

TEST(Splash, SecondStartShowsASecondSplashAndStartsTheClientAgain) {
    kittest::ProgramDir dir;
    dir.Write("VL1.EXE", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n");
    fs::permissions(dir.Path() / "VL1.EXE", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("WIN16_DRIVE_D", dir.Host().c_str(), 1);
    int pids[2];
    std::chrono::steady_clock::time_point second;
    for (int& pid : pids) {
        second = std::chrono::steady_clock::now();
        UINT r = WinExec(dir.DriveDos("SPLASH.EXE").c_str(), SW_SHOWNORMAL);
        ASSERT_GT(r, 32u);
        pid = Win16ExecPid(r);
        kittest::SleepMs(300); // the first has joined the desktop before the second starts
    }
    // The second, a later instance, shows its window for its own 4 seconds.
    for (int pid : {pids[1], pids[0]}) {
        int status = -1;
        ASSERT_TRUE(Win16WaitChild(pid, 20000, &status));
        EXPECT_EQ(status, 0);
        if (pid == pids[1]) {
            EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(3900));
        }
    }
    EXPECT_EQ(dir.Read("started"), "started\nstarted\n");
    ::unsetenv("WIN16_DRIVE_D");
}

} // namespace
