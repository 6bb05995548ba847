// The message box icons: stop, question, exclamation and information, 32 x 32, drawn as
// shapes so that they look the same in every font.
#include <cstdlib>

#include "paint.h"
#include "win16/msgbox.h"

namespace win16 {
namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0),
                   kYellow = RGB(255, 255, 0), kBlue = RGB(0, 0, 255);

// A filled disk with a black rim of one pixel, centred in the icon.
void Disk(Surface& s, int x, int y, COLORREF fill) {
    constexpr int r2 = 15 * 15, inner2 = 14 * 14;
    for (int j = 0; j < kBoxIconSize; ++j)
        for (int i = 0; i < kBoxIconSize; ++i) {
            int dx = 2 * i - 31, dy = 2 * j - 31; // twice the distance from the centre
            int d2 = (dx * dx + dy * dy) / 4;
            if (d2 <= inner2)
                s.Set(x + i, y + j, fill);
            else if (d2 <= r2)
                s.Set(x + i, y + j, kBlack);
        }
}

// An octagon (the stop sign) with a black rim.
void Octagon(Surface& s, int x, int y, COLORREF fill) {
    for (int j = 0; j < kBoxIconSize; ++j)
        for (int i = 0; i < kBoxIconSize; ++i) {
            int dx = std::abs(2 * i - 31), dy = std::abs(2 * j - 31);
            bool in = dx <= 31 && dy <= 31 && dx + dy <= 44;
            bool core = dx <= 27 && dy <= 27 && dx + dy <= 38;
            if (core)
                s.Set(x + i, y + j, fill);
            else if (in)
                s.Set(x + i, y + j, kBlack);
        }
}

void Box(Surface& s, int x, int y, int l, int t, int r, int b, COLORREF c) {
    s.Fill(x + l, y + t, x + r, y + b, c);
}

} // namespace

void DrawBoxIcon(Surface& s, UINT icon, int x, int y) {
    switch (icon & MB_ICONMASK) {
    case MB_ICONHAND: // a red stop sign with a white bar
        Octagon(s, x, y, kRed);
        Box(s, x, y, 7, 13, 25, 19, kWhite);
        break;
    case MB_ICONQUESTION: // a blue question mark on a white disk
        Disk(s, x, y, kWhite);
        Box(s, x, y, 11, 7, 21, 10, kBlue);  // the arc's top
        Box(s, x, y, 9, 9, 12, 13, kBlue);   // its left end
        Box(s, x, y, 20, 9, 23, 16, kBlue);  // its right side
        Box(s, x, y, 15, 15, 21, 18, kBlue); // down to the stem
        Box(s, x, y, 15, 17, 18, 21, kBlue); // the stem
        Box(s, x, y, 15, 23, 18, 26, kBlue); // the dot
        break;
    case MB_ICONEXCLAMATION: // a black exclamation mark on a yellow disk
        Disk(s, x, y, kYellow);
        Box(s, x, y, 14, 6, 18, 20, kBlack);
        Box(s, x, y, 14, 22, 18, 26, kBlack);
        break;
    case MB_ICONASTERISK: // a blue "i" on a white disk
        Disk(s, x, y, kWhite);
        Box(s, x, y, 14, 6, 18, 10, kBlue);
        Box(s, x, y, 12, 12, 18, 15, kBlue);
        Box(s, x, y, 14, 12, 18, 24, kBlue);
        Box(s, x, y, 12, 23, 20, 26, kBlue);
        break;
    default:
        break;
    }
}

} // namespace win16
