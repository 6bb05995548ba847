// Modal boxes and dialogs: the modal loop and the presenter that shows them.
//
// The presenter is headless unless stdin is a terminal: it writes every box as one JSON line
// to the transcript file and answers it from the answers script (one answer a line: a button
// index from 0, or a button label); a box without an answer is answered with its cancel value
// and a warning on the debug output, so that nothing waits for a user who is not there.
// Settings: WIN16_TRANSCRIPT (transcript file), WIN16_ANSWERS (answers script),
// WIN16_PRESENTER ("headless" or "terminal"; default: terminal when stdin is a terminal and no
// answers script is set).
#pragma once

#include <string>
#include <vector>

#include "win16/types.h"

enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };
int GetSystemMetrics(int index);

struct Win16BoxButton {
    std::string label;
    int command;
    RECT frame; // in the box window's coordinates
    HWND hwnd = 0; // the button's window, when the box is made of windows
};

struct Win16Box {
    std::string kind; // "dialog" or "msgbox"
    std::string caption;
    std::string text;
    RECT frame{};     // the window, on the screen
    RECT textFrame{}; // in the window's coordinates
    std::vector<Win16BoxButton> buttons;
    int cancel = 0; // the result when the box is closed without a choice
    size_t focus = 0; // the button with the focus at first (the default); past them: the first
    UINT icon = 0;    // MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK or 0
};

// Presents the box and runs the modal loop of its window: posted messages and due timers are
// dispatched (never the application's idle chores) and the presenter's answer reaches the
// window as WM_COMMAND with the chosen button's command value once nothing else is waiting.
// Ends with Win16EndModal, with the window's destruction or with WM_QUIT (which is posted
// again); returns the result given to Win16EndModal, else box.cancel.
int Win16ShowModal(HWND hwnd, const Win16Box& box);
// Presents a modeless dialog as it now stands (again after each change of its items' texts):
// one transcript line, nothing waits.
void Win16ShowModeless(const Win16Box& box);
// Ends the modal loop of hwnd with result; false when hwnd runs none.
bool Win16EndModal(HWND hwnd, int result);
