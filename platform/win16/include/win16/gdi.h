// GDI: fonts and text measurement. Fonts have a fixed metric: every character advances the
// font's character width and a line is the font's height, so that layouts are the same on
// every host.
#pragma once

#include "win16/types.h"

using HDC = uint16_t;
using HGDIOBJ = uint16_t;
using HFONT = uint16_t;

enum : int { SYSTEM_FONT = 13 };

enum : UINT {
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_SINGLELINE = 0x0020,
    DT_WORDBREAK = 0x0010,
    DT_CALCRECT = 0x0400,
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

// Memory device contexts, into which a font is selected for measuring.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);

// Width in the low word, height in the high word.
DWORD GetTextExtent(HDC dc, LPCSTR text, int count);
// Lays text out in rect (count -1: up to the NUL) and returns the height it takes. With
// DT_WORDBREAK lines break between words, and inside a word that is wider than the rectangle;
// "\n" and "\r\n" always break. With DT_CALCRECT nothing is drawn: the rectangle's bottom
// becomes top + that height and, for a single line (or without DT_WORDBREAK), its right edge
// bounds the widest line.
int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format);
