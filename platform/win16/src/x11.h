// The windows presenter on an X display (internal): each top-level window's picture in an X
// window, redrawn on Expose; clicks, Enter, Escape and Tab become the commands of its buttons.
// The display is opened when the first window is shown.
#pragma once

#include <functional>
#include <optional>

#include "win16/dialog.h"
#include "win16/surface.h"
#include "win16/types.h"

namespace win16 {
// The presenter's side (presenter.cpp): the picture of a shown top-level window into the
// screenshots directory, when it is new or changed, with a line naming it in windows.jsonl.
// A message box is left to its box-N.png.
void ScreenshotWindow(HWND hwnd, const Surface& picture);
// A shown top-level window is gone or hidden: its next picture is written again.
void ForgetScreenshot(HWND hwnd);
} // namespace win16

namespace win16::x11 {

// A top-level window changed, was shown, hidden or destroyed (paint.cpp): the display, opened
// when the first window is shown, and the screenshots follow it.
void Changed(HWND top);
// The window is to be on the display now, as UpdateWindow asks (paint.cpp).
void Update(HWND top);

// True when DISPLAY is set, the headless or terminal presenter is not asked for, and the
// display could be opened (a failure is reported once on the debug output).
bool Active();

// How a modal box was answered: the index of its button, or none for its cancel value, and a
// word for the transcript.
using Answer = std::function<void(std::optional<size_t> button, const char* how)>;
// The focus moved to a button (by Tab).
using FocusMoved = std::function<void(size_t button)>;

// A modal box shown while the object lives. With children the window's own picture is shown
// (and follows its changes), else the box's. The focus starts on button focus.
class ModalWindow {
public:
    ModalWindow(HWND hwnd, const Win16Box& box, size_t focus, Answer answer, FocusMoved moved);
    ~ModalWindow();
    ModalWindow(const ModalWindow&) = delete;
    ModalWindow& operator=(const ModalWindow&) = delete;

private:
    HWND hwnd_;
};

} // namespace win16::x11
