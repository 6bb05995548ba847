// Programs on a virtual X server of the test's own, started as a user starts them: the test
// finds their X windows, reads their pixels back (XGetImage) and types and clicks with XTest.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "testing/support/xvfb.h"
#include "win16/surface.h"

class OnDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new kittest::Xvfb;
        if (server_->Started()) x_ = XOpenDisplay(server_->Display().c_str());
        // A window that went away while it was looked at is an answer, not the test's end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    static void TearDownTestSuite() {
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->Started())
            GTEST_SKIP() << "no X server for the display tests: " << server_->Error();
        ASSERT_NE(x_, nullptr);
    }

    // What a program on the display needs in its environment.
    static std::string DisplaySetting() { return "DISPLAY=" + server_->Display(); }

    static bool WaitFor(const std::function<bool()>& done, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The mapped top-level X window with this name, waiting up to ms for it.
    static std::optional<::Window> MappedWindow(const std::string& name, int ms = 20000) {
        std::optional<::Window> found;
        WaitFor(
            [&] {
                ::Window root = DefaultRootWindow(x_), parent = 0, *kids = nullptr;
                unsigned n = 0;
                if (!XQueryTree(x_, root, &root, &parent, &kids, &n)) return false;
                for (unsigned i = 0; i < n && !found; ++i) {
                    char* title = nullptr;
                    XWindowAttributes a{};
                    if (XFetchName(x_, kids[i], &title) && title && name == title &&
                        XGetWindowAttributes(x_, kids[i], &a) && a.map_state == IsViewable)
                        found = kids[i];
                    if (title) XFree(title);
                }
                if (kids) XFree(kids);
                return found.has_value();
            },
            ms);
        return found;
    }

    // The window's pixels as the X server shows them.
    static win16::Surface Grab(::Window w) {
        XWindowAttributes a{};
        win16::Surface s;
        if (!XGetWindowAttributes(x_, w, &a)) return s;
        XImage* img = XGetImage(x_, w, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!img) return s;
        s = win16::Surface(a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                s.Set(
                    x, y,
                    RGB((p & img->red_mask) >> 16, (p & img->green_mask) >> 8, p & img->blue_mask));
            }
        XDestroyImage(img);
        return s;
    }

    // Waits until the window shows the picture of the PNG file; false when it never does.
    static bool Shows(::Window w, const std::string& png, win16::Surface* shown = nullptr) {
        return WaitFor(
            [&] {
                win16::Surface want, now = Grab(w);
                if (!win16::ReadPng(png, want) || now.width != want.width ||
                    now.pixels != want.pixels)
                    return false;
                if (shown) *shown = now;
                return true;
            },
            5000);
    }

    // The window's top left corner on the screen.
    static POINT Origin(::Window w) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
        return POINT{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    }

    // Keys go to the window under the pointer.
    static void Key(::Window w, KeySym key, KeySym modifier = 0) {
        POINT o = Origin(w);
        XTestFakeMotionEvent(x_, -1, o.x + 3, o.y + 3, 0);
        KeyCode m = modifier ? XKeysymToKeycode(x_, modifier) : 0;
        KeyCode code = XKeysymToKeycode(x_, key);
        if (m) XTestFakeKeyEvent(x_, m, True, 0);
        XTestFakeKeyEvent(x_, code, True, 0);
        XTestFakeKeyEvent(x_, code, False, 0);
        if (m) XTestFakeKeyEvent(x_, m, False, 0);
        XFlush(x_);
    }
    // Presses button (1: left, 4 and 5: the wheel) at (x, y) of the window, or drags it to
    // (toX, toY) when they are given.
    static void Click(::Window w, int x, int y, unsigned button = 1, int toX = -1, int toY = -1) {
        POINT o = Origin(w);
        XTestFakeMotionEvent(x_, -1, o.x + x, o.y + y, 0);
        XTestFakeButtonEvent(x_, button, True, 0);
        if (toX >= 0) {
            XFlush(x_);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            XTestFakeMotionEvent(x_, -1, o.x + toX, o.y + toY, 0);
        }
        XTestFakeButtonEvent(x_, button, False, 0);
        XFlush(x_);
    }

    static kittest::Xvfb* server_;
    static Display* x_;
};

inline kittest::Xvfb* OnDisplay::server_ = nullptr;
inline Display* OnDisplay::x_ = nullptr;
