/*
 * Binds a C++ window object to a window handle so that messages reach a virtual method. Create
 * hands the object over as the creation parameter, and Procedure stores it with the window on
 * WM_CREATE. Later messages find it there and go to OnMessage, until destruction cuts the link.
 */
#include "framework/window.h"

#include "win16/loop.h"
#include "win16/module.h"

DEFINE_CLASS_IDENTITY(cWindow, cObject)
DEFINE_CLASS_IDENTITY(cFrameWindow, cWindow)

cWindow::~cWindow() {
    Destroy();
}

bool cWindow::RegisterFrameworkClass(const char* className) {
    WNDCLASS wc{};
    wc.lpfnWndProc = &cWindow::Procedure;
    wc.lpszClassName = className;
    wc.hInstance = Win16ProgramInstance();
    RegisterClass(&wc); // fails harmlessly when already registered
    return true;
}

bool cWindow::Create(const char* className, const char* title, DWORD style, HWND parent) {
    if (hwnd_) return false;
    hwnd_ = CreateWindow(className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, parent, 0, Win16ProgramInstance(), this);
    return hwnd_ != 0;
}

void cWindow::Destroy() {
    if (!hwnd_) return;
    HWND h = hwnd_;
    // Cut before DestroyWindow, so Procedure gives the messages of the destruction to
    // DefWindowProc and not to an object whose derived part the destructor may have already ended.
    SetWindowData(h, nullptr);
    hwnd_ = 0;
    DestroyWindow(h);
}

LRESULT cWindow::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* w = static_cast<cWindow*>(GetWindowData(hwnd));
    if (!w && msg == WM_CREATE) {
        w = static_cast<cWindow*>(GetWindowCreateParam(hwnd));
        if (w) {
            w->hwnd_ = hwnd;
            SetWindowData(hwnd, w);
        }
    }
    if (!w) return DefWindowProc(hwnd, msg, wParam, lParam);
    if (msg == WM_DESTROY) {
        LRESULT r = w->OnMessage(msg, wParam, lParam);
        SetWindowData(hwnd, nullptr);
        w->hwnd_ = 0;
        return r;
    }
    return w->OnMessage(msg, wParam, lParam);
}

LRESULT cWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd_, msg, wParam, lParam);
}

// The window is created inside this constructor, so WM_CREATE does not reach an OnMessage override
// of a derived class.
cFrameWindow::cFrameWindow(const char* title) {
    RegisterFrameworkClass(kClassName);
    Create(kClassName, title, WS_OVERLAPPEDWINDOW);
}
