/*
 * Runs an Xvfb server for a test and acts on it as an ordinary X client that fakes input, lists
 * windows and reads pixels. The Xvfb constructor spawns the server and learns its display number
 * through a pipe; that name goes to XScreen and, by Use(), into the environment of programs
 * started later. XScreen's waits all go through Until, which asks a condition again and again
 * until it holds or the time is up. Apart from Open(), XScreen's methods use the connection
 * without checking it, so Open() must be true before they are called.
 */
#include "testing/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace kittest {

namespace {

// Looks in these three directories only, not along PATH; empty when none has an executable Xvfb.
std::string FindXvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/Xvfb";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

} // namespace

Xvfb::Xvfb() {
    std::string path = FindXvfb();
    if (path.empty()) {
        error_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "no pipe for Xvfb";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is the one named after -displayfd below: the server writes the number of the
    // display it picked there, followed by a newline.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    // -noreset keeps the server from resetting when its last client disconnects, so programs can
    // come and go between tests. -nolisten tcp leaves it reachable by local sockets only.
    std::vector<std::string> args = {path,         "-displayfd", "3",   "-screen", "0",
                                     "640x480x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error code and may leave any value in pid_ on failure; -1 tells the
    // destructor that there is no process.
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "cannot start Xvfb";
        return;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits in slices of 100 ms, so the 10 second limit is checked even while the server is
        // silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        // The parent's write end is closed by now, so a server that dies early gives end of file
        // here instead of using up the whole wait.
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // pid_ stays set on this path, so a server that runs but named no display is still stopped by
    // the destructor.
    if (number.empty()) {
        error_ = "Xvfb named no display within 10 seconds";
        return;
    }
    // A server that wrote "99" and a newline is display ":99". Only now does Started() become
    // true.
    display_ = ":" + number;
}

// Needs a started server, as display_ is empty otherwise. Existing values are overwritten, among
// them the WIN16_FONTS that TestEnvironment sets; programs started later by RunProgram inherit
// both variables.
void Xvfb::Use() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("WIN16_FONTS", "", 1);
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Blocks until the server is gone, so neither the process nor a zombie outlives the object.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

namespace {

// Reads the server's events as they come, and asks done after each of them (and every 20 ms),
// for at most ms.
bool Until(Display* dpy, const std::function<bool()>& done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Xlib may already have queued events that poll cannot see on the socket, so the queue is
        // emptied before sleeping. The events are thrown away: they only serve to wake the loop.
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        // Asked before the time is checked, so the condition gets at least one try even with ms at
        // 0.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

} // namespace

// The error handler belongs to the whole process, not to this connection. With it in place a
// request on a vanished window returns failure, which the methods below test for.
XScreen::XScreen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    // A window that went away while it was looked at is an answer, not the test's end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Windows mapped and unmapped on the screen wake the waits below at once.
    if (dpy_) XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
}

XScreen::~XScreen() {
    if (dpy_) XCloseDisplay(dpy_);
}

// Comparing the coordinates shows that the server has carried out the move, and child is the
// top-level window under the pointer. A point off the screen, such as x = 700 on one 640 wide,
// never matches and gives false after 5 seconds.
bool XScreen::PointAt(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
    return Until(dpy_,
        [&] {
            ::Window root = 0, child = 0;
            int rx, ry, wx, wy;
            unsigned mask;
            XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy,
                          &mask);
            XWindowAttributes a{};
            return child && rx == x && ry == y && XGetWindowAttributes(dpy_, child, &a) &&
                   a.map_state == IsViewable;
        },
        5000);
}

bool XScreen::Click(int x, int y) {
    if (!PointAt(x, y)) return false;
    XTestFakeButtonEvent(dpy_, 1, True, 0);
    XTestFakeButtonEvent(dpy_, 1, False, 0);
    // Makes the server process both events before the method returns; whether the program has
    // reacted is for WaitFor or WaitGone to find out.
    XSync(dpy_, False);
    return true;
}

void XScreen::Key(const char* keysym) {
    // Only a key code is sent, without modifiers, so "A" and "a" press the same key.
    KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(dpy_, code, True, 0);
    XTestFakeKeyEvent(dpy_, code, False, 0);
    XSync(dpy_, False);
}

std::vector<XScreen::Window> XScreen::Mapped() {
    std::vector<Window> out;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        // A window may vanish between the query and this call; it is skipped like an unmapped one.
        if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
        Window w;
        w.id = children[i];
        w.x = a.x;
        w.y = a.y;
        w.width = a.width;
        w.height = a.height;
        char* name = nullptr;
        if (XFetchName(dpy_, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        XClassHint hint{};
        // Xlib allocates both strings of the hint, so both are released although only the class is
        // kept.
        if (XGetClassHint(dpy_, children[i], &hint)) {
            if (hint.res_class) w.className = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        out.push_back(w);
    }
    if (children) XFree(children);
    return out;
}

std::optional<XScreen::Window> XScreen::WaitFor(const std::function<bool(const Window&)>& match,
                                                int ms) {
    std::optional<Window> found;
    Until(dpy_,
        [&] {
            // No break, so of several matches the last one counts, which is the topmost since
            // Mapped() lists the lowest first.
            for (const Window& w : Mapped())
                if (match(w)) found = w;
            return found.has_value();
        },
        ms);
    return found;
}

bool XScreen::WaitGone(unsigned long id, int ms) {
    return Until(dpy_,
        [&] {
            // Unmapping is enough: the window need not be destroyed, and an id that was never
            // mapped counts as gone at once.
            for (const Window& w : Mapped())
                if (w.id == id) return false;
            return true;
        },
        ms);
}

// Leaves out untouched unless it succeeds. XGetImage refuses a window that reaches beyond the edge
// of the screen, and the result is then false.
bool XScreen::Grab(unsigned long id, win16::Surface& out) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, id, &a) || a.map_state != IsViewable) return false;
    XImage* img = XGetImage(dpy_, id, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) return false;
    // The server's one screen is 24-bit true colour: 0xRRGGBB.
    win16::Surface s(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // The casts to BYTE cut off the higher bits: 0x123456 gives red 0x12, green 0x34 and
            // blue 0x56.
            unsigned long p = XGetPixel(img, x, y);
            s.Set(x, y,
                  RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p)));
        }
    XDestroyImage(img);
    out = std::move(s);
    return true;
}

} // namespace kittest
