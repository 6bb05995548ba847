// Window pictures (internal): the surfaces of this process's top-level windows, painted when
// they are asked for after a change.
#pragma once

#include "win16/surface.h"
#include "win16/types.h"

namespace win16 {

// The surface a window's DC draws into (its top-level window's); null for no local window.
Surface* PaintSurface(HWND hwnd);
// The offset of hwnd's client area in its top-level window's surface.
POINT ClientOrigin(HWND hwnd);
// Something in hwnd changed: its top-level window is painted afresh when next asked for.
void Invalidate(HWND hwnd);
// A top-level window is gone.
void ForgetSurface(HWND hwnd);
// The button that has the focus in top, which runs as a box: drawn with the heavy border and
// the dotted focus rectangle (0: the buttons' own styles again).
void SetFocusedButton(HWND top, HWND button);
// A message box's icon: its place in the client area and its size.
inline constexpr int kBoxIconLeft = 16, kBoxIconTop = 16, kBoxIconSize = 32;
// Draws a message box's icon (an MB_ICON* value), 32 x 32 with its top left at (x, y).
void DrawBoxIcon(Surface& s, UINT icon, int x, int y);
// A DC over the window's surface at its client area (gdi.cpp); one over any surface at (0, 0).
HDC WindowDc(HWND hwnd);
HDC SurfaceDc(Surface* s);
// The background brush of a window class; 0 when it has none (windows.cpp).
HGDIOBJ ClassBackground(HWND hwnd);

} // namespace win16
