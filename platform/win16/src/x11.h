// The windows presenter on an X display (internal): each top-level window's picture in an X
// window, redrawn on Expose; clicks, Enter, Escape and Tab become the commands of its buttons.
#pragma once

#include <functional>
#include <optional>

#include "win16/dialog.h"
#include "win16/types.h"

namespace win16::x11 {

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
