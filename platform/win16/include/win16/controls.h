// The edit control, scroll bars and keys: USER's messages and functions for them.
#pragma once

#include "win16/types.h"

enum : UINT {
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_MOUSEMOVE = 0x0200,
    // Edit control messages.
    EM_LINESCROLL = 0x0406, // LOWORD(lParam): lines down, HIWORD(lParam): columns right (signed)
    EM_GETLINECOUNT = 0x040A,
    EM_LIMITTEXT = 0x0415,
    EM_GETFIRSTVISIBLELINE = 0x041E,
    EM_SETREADONLY = 0x041F,
};

// Edit control styles.
enum : DWORD {
    ES_MULTILINE = 0x0004,
    ES_AUTOVSCROLL = 0x0040,
    ES_AUTOHSCROLL = 0x0080,
};

// Scroll bars and the codes of WM_HSCROLL and WM_VSCROLL (wParam; LOWORD(lParam) the position
// of SB_THUMBPOSITION and SB_THUMBTRACK).
enum : int { SB_HORZ = 0, SB_VERT = 1 };
enum : WPARAM {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

// Virtual keys of WM_KEYDOWN.
enum : WPARAM {
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_CONTROL = 0x11,
    VK_ESCAPE = 0x1B,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
};

// The position and range of a window's scroll bar; an edit control's vertical bar counts its
// first visible line from 0 up to the line count less the lines it shows, its horizontal bar
// its first visible column.
int GetScrollPos(HWND hwnd, int bar);
void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
// Whether a key is down (bit 15) as the last key message read from the display saw it.
int16_t GetKeyState(int virtualKey);
// Platform extension: the display input sets the keys' state.
void Win16SetKeyState(int virtualKey, bool down);
