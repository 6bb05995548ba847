// GDI: fonts, text, drawing and bitmaps. Every device context draws into a software surface
// (a window's or a memory bitmap's), the same pixels with or without a display. Fonts map to
// the free metric-compatible fonts of WIN16_FONTS (default: the system's Liberation fonts),
// rendered with FreeType; without a font file (or with WIN16_FONTS=none) they have a fixed
// metric: every character advances the font's character width and a line is the font's
// height, so that layouts are the same on every host.
#pragma once

#include "win16/types.h"

using HDC = uint16_t;
using HGDIOBJ = uint16_t;
using HFONT = uint16_t;
using HBITMAP = uint16_t;
using HBRUSH = uint16_t;
using HPEN = uint16_t;
using COLORREF = uint32_t; // 0x00BBGGRR

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c);
}
inline constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>(c >> 8);
}
inline constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>(c >> 16);
}

enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    SYSTEM_FONT = 13,
};

// System colours (GetSysColor).
enum : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
};
COLORREF GetSysColor(int index);

enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : DWORD { SRCCOPY = 0x00CC0020 };
enum : int { FW_NORMAL = 400, FW_BOLD = 700 };

enum : UINT {
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_SINGLELINE = 0x0020,
    DT_WORDBREAK = 0x0010,
    DT_CALCRECT = 0x0400,
    DT_NOCLIP = 0x0100,
    DT_NOPREFIX = 0x0800,
};

struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
};

// A font of the given height and character width (width 0: half the height, rounded up);
// the other arguments are accepted as in Windows and do not change the metric.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                 BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                 BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, LPCSTR face);
HGDIOBJ GetStockObject(int object);
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);

// Memory device contexts: a font is selected for measuring, a bitmap for drawing into.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selects a font, bitmap, brush or pen; the previous object of that kind, 0 on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);

// Window device contexts draw into the window's surface, at its client area.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The outline in the current pen, the inside in the current brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// The previous position as MAKELONG(x, y).
DWORD MoveTo(HDC dc, int x, int y);
// A line in the current pen from the position to (x, y), which is not drawn.
BOOL LineTo(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// The colour at (x, y); 0xFFFFFFFF outside the surface.
COLORREF GetPixel(HDC dc, int x, int y);
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count);

// Bitmaps: bitmap resources (type 2: a device-independent bitmap of 1, 4, 8 or 24 bits per
// pixel) and memory bitmaps.
struct BITMAP {
    int16_t bmType;
    int16_t bmWidth;
    int16_t bmHeight;
    int16_t bmWidthBytes;
    BYTE bmPlanes;
    BYTE bmBitsPixel;
    void* bmBits;
};
inline constexpr WORD RT_BITMAP = 2;
HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Fills a BITMAP for a bitmap; the bytes written, 0 for another object.
int GetObject(HGDIOBJ object, int size, void* out);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);

// Width in the low word, height in the high word.
DWORD GetTextExtent(HDC dc, LPCSTR text, int count);
// Lays text out in rect (count -1: up to the NUL) and returns the height it takes. With
// DT_WORDBREAK lines break between words, and inside a word that is wider than the rectangle;
// "\n" and "\r\n" always break. With DT_CALCRECT nothing is drawn: the rectangle's bottom
// becomes top + that height and, for a single line (or without DT_WORDBREAK), its right edge
// bounds the widest line. Otherwise the lines are drawn in the text colour, clipped to the
// rectangle unless DT_NOCLIP.
int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format);
