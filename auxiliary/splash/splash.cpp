// The splash window: bitmap 200, the title and the notices, and a rule; the client is started
// at once and the window quits on its 4-second timer or when it is destroyed.
#include "splash.h"

#include <initializer_list>

#include "win16/kernel.h"
#include "win16/program.h"

HINSTANCE hInst = 0;
HFONT hBoldFont = 0;
HFONT hNormalFont = 0;

namespace {

HBITMAP hSplashBitmap = 0; // loaded once, with the fonts

const char* const kTitle = "Veltrin\x99 for the Veltrin Network - Beta 2";
// Each notice with the distance from the previous line's top.
const struct {
    int down;
    const char* text;
} kNotices[] = {
    {15, "Copyright \xA9 1995 Brennor Systems, Inc."},
    {30, "Veltrin is a trademark of Brennor Systems, Inc."},
    {15, "All rights reserved."},
    {30, "Portions of the database library copyright their authors."},
    {15, "Portions of the TCP/IP stack copyright their authors."},
    {15, "The Liberation Sans type design is used under its licence."},
    {15, "The Liberation Serif type design is used under its licence."},
};

// The negative height asks for characters 11 pixels high rather than a cell of 11, so the line
// spacing comes from the painting code's own steps.
HFONT SplashFont(int weight) {
    return CreateFont(-11, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
}

} // namespace

// Registering a class name twice in one process fails, so FALSE can also mean that the class is
// already there.
BOOL InitApplication(HINSTANCE inst) {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = MAINWNDPROC;
    wc.hInstance = inst;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "SplashWClass";
    return RegisterClass(&wc) != 0;
}

HWND InitInstance(HINSTANCE inst, int cmdShow) {
    hInst = inst;
    RECT desk{};
    GetWindowRect(GetDesktopWindow(), &desk);
    int w = desk.right - desk.left, h = desk.bottom - desk.top;
    // On a 640 x 480 desktop this gives left (640 - 500) / 2 = 70 and top (480 - 310) / 2 = 85.
    HWND hwnd = CreateWindow("SplashWClass", "", WS_POPUP | WS_DLGFRAME | 0x0008, (w - 500) / 2,
                             (h - 310) / 2, 500, 325, 0, 0, inst, nullptr);
    if (!hwnd) return 0;
    // The fonts and the bitmap must exist before UpdateWindow below, which has the window painted
    // at once. Handles that are already set are kept.
    if (!hBoldFont) hBoldFont = SplashFont(700);
    if (!hNormalFont) hNormalFont = SplashFont(0);
    if (!hSplashBitmap) hSplashBitmap = LoadBitmap(inst, MAKEINTRESOURCE(200));
    ShowWindow(hwnd, cmdShow);
    UpdateWindow(hwnd);
    // With no callback the timer arrives as WM_TIMER in MAINWNDPROC, so it needs the message loop
    // to run.
    SetTimer(hwnd, 0, 4000, nullptr);
    // The result is not looked at: the splash stays for its 4 seconds whether or not the client
    // started.
    WinExec("VL1.EXE", SW_SHOWNORMAL);
    return hwnd;
}

LRESULT MAINWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    // The timer only ends the loop; the window itself is not destroyed here. The 0 becomes
    // msg.wParam and so the program's exit code.
    case WM_TIMER:
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (hSplashBitmap) {
            BITMAP bm{};
            GetObject(hSplashBitmap, sizeof bm, &bm);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, hSplashBitmap);
            BitBlt(dc, 20, 22, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            // The bitmap has to leave the memory DC before that is deleted, since the same handle
            // is selected again at the next paint.
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        // The rectangle is 2000 wide so that word wrapping does not split a notice.
        RECT r{145, 130, 2145, 2130};
        HGDIOBJ oldFont = SelectObject(dc, hBoldFont);
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, kTitle, -1, &r, DT_WORDBREAK | DT_NOCLIP);
        SelectObject(dc, hNormalFont);
        for (const auto& n : kNotices) {
            // Only the top moves, so the steps add up: 130 for the title, then 145, 175, 190, 220,
            // 235, 250 and 265, all above the rule at 295.
            r.top = static_cast<int16_t>(r.top + n.down);
            DrawText(dc, n.text, -1, &r, DT_WORDBREAK | DT_NOCLIP);
        }
        MoveTo(dc, 145, 295);
        // The end point lies far outside the window; clipping stops the rule at the client's right
        // edge.
        LineTo(dc, 10000, 295);
        if (oldFont) SelectObject(dc, oldFont);
        EndPaint(hwnd, &ps);
        return 1;
    }
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

void FreeResources() {
    // Zeroing each handle makes a second call harmless and lets a later InitInstance load
    // everything afresh.
    for (HGDIOBJ* h : {&hSplashBitmap, &hBoldFont, &hNormalFont}) {
        if (*h) DeleteObject(*h);
        *h = 0;
    }
}

int WINMAIN(HINSTANCE inst, HINSTANCE prevInst, LPSTR, int) {
    // Each instance is a process of its own here, which sees no class of an earlier one: a
    // later instance registers the class too.
    if (!InitApplication(inst) && !prevInst) return 0;
    if (!InitInstance(inst, SW_SHOW)) {
        FreeResources();
        return 0;
    }
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    FreeResources();
    return msg.wParam;
}
