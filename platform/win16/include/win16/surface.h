// Software surfaces: the pixels GDI draws into, the windows' pictures and their PNG files
// (platform extension).
#pragma once

#include <string>
#include <vector>

#include "win16/gdi.h"

struct Win16Box;

namespace win16 {

struct Surface {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels; // rows from the top

    Surface() = default;
    Surface(int w, int h, COLORREF fill = RGB(255, 255, 255));
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // The colour at (x, y); 0xFFFFFFFF outside.
    COLORREF At(int x, int y) const;
    void Set(int x, int y, COLORREF c);
    // Fills [left, right) x [top, bottom), clipped to the surface.
    void Fill(int left, int top, int right, int bottom, COLORREF c);
};

// Writes the surface as an RGB PNG file (host path), replacing it whole; false with the
// reason in *error when it cannot.
bool WritePng(const Surface& s, const std::string& hostPath, std::string* error = nullptr);
// Reads a PNG file written by WritePng (or any 8-bit RGB/RGBA PNG); false when it cannot.
bool ReadPng(const std::string& hostPath, Surface& out, std::string* error = nullptr);

} // namespace win16

// The picture of a top-level window of this process, painted afresh when anything in it
// changed: its frame, caption, controls and what its WM_PAINT draws. Null when hwnd names no
// such window.
const win16::Surface* Win16WindowSurface(HWND hwnd);
// Writes the window's picture as a PNG file (host path).
BOOL Win16SaveWindowPng(HWND hwnd, LPCSTR hostPath);
// The picture of a box or dialog as the presenter shows it, at its frame's size.
win16::Surface Win16RenderBox(const Win16Box& box);
// The offset of a window's client area from its top left corner for a window style.
POINT Win16ClientOffset(DWORD style);

// True when boxes and windows are shown on an X display (DISPLAY set, the headless presenter
// not asked for).
BOOL Win16OnDisplay();
// What the display shows of a top-level window (or modal box) of this process, read back from
// it after its pending changes; false when it is not shown there.
BOOL Win16DisplayPicture(HWND hwnd, win16::Surface* out);
// The screen rectangle of button index of the modal box running for hwnd; false when none.
BOOL Win16BoxButtonRect(HWND hwnd, int index, RECT* screen);
