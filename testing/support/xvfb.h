// A virtual X server of the test's own, on a display number it picks itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win16/surface.h"

struct _XDisplay;

namespace kittest {

class Xvfb {
public:
    // Starts Xvfb with one 640 x 480 screen of 24 bits and waits (at most 10 s) for it to
    // name its display. Why it did not start is in Error().
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Started() const { return !display_.empty(); }
    const std::string& Display() const { return display_; } // ":N"
    const std::string& Error() const { return error_; }
    // Points this process's DISPLAY at the server and asks for the free fonts.
    void Use() const;

private:
    int pid_ = -1;
    std::string display_;
    std::string error_;
};

// The test's own connection to an X server: input as a user gives it, and what the screen
// shows.
class XScreen {
public:
    explicit XScreen(const std::string& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool Open() const { return dpy_ != nullptr; }
    // Moves the pointer to (x, y) of the screen and waits (at most 5 s) for the server to have a
    // mapped window there; then presses and releases button 1. False when no window came.
    bool Click(int x, int y);
    // Moves the pointer as Click does, without clicking: keys go to the window under it.
    bool PointAt(int x, int y);
    // Presses and releases the key of an X keysym name ("Return", "Tab", "Escape").
    void Key(const char* keysym);

    struct Window {
        unsigned long id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        std::string name;      // WM_NAME
        std::string className; // WM_CLASS's class
    };
    // The mapped top-level windows, lowest first.
    std::vector<Window> Mapped();
    // Waits (at most ms) for a mapped top-level window that match accepts.
    std::optional<Window> WaitFor(const std::function<bool(const Window&)>& match, int ms);
    // Waits (at most ms) until no mapped top-level window is the one of id.
    bool WaitGone(unsigned long id, int ms);
    // The pixels of a window as the screen holds them.
    bool Grab(unsigned long id, win16::Surface& out);

private:
    _XDisplay* dpy_ = nullptr;
};

} // namespace kittest
