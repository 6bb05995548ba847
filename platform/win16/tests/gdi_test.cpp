// Fonts and text layout of the fixed metric.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/support/dirs.h"
#include "win16/gdi.h"
#include "win16/surface.h"

namespace {

// Owns a memory device context for one scope and converts to HDC, so it can be passed straight to
// the drawing calls.
class Dc {
public:
    explicit Dc(HFONT font = 0) : dc_(CreateCompatibleDC(0)) {
        if (font) SelectObject(dc_, font);
    }
    ~Dc() { DeleteDC(dc_); }
    operator HDC() const { return dc_; }

private:
    HDC dc_;
};

TEST(Gdi, FontMetric) {
    Dc system;
    // Every character is 6 wide in the 12-high system font. The width is in the low word, the
    // height in the high word, and -1 takes the text up to its terminating zero.
    EXPECT_EQ(GetTextExtent(system, "n", -1), MAKELONG(6, 12));
    EXPECT_EQ(LOWORD(GetTextExtent(system, "Disconnect", -1)), 60);
    // A count limits the text measured: three characters times 6.
    EXPECT_EQ(LOWORD(GetTextExtent(system, "Disconnect", 3)), 18);
    // A negative height asks for the character height, here 20; the width follows as half of it.
    HFONT big = CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Helv");
    ASSERT_NE(big, 0);
    {
        // The inner scope deletes the context before the font, which must not be selected anywhere
        // when it is deleted.
        Dc dc(big);
        TEXTMETRIC tm{};
        ASSERT_TRUE(GetTextMetrics(dc, &tm));
        EXPECT_EQ(tm.tmHeight, 20);
        EXPECT_EQ(tm.tmAveCharWidth, 10);
    }
    EXPECT_TRUE(DeleteObject(big));
    EXPECT_FALSE(DeleteObject(big));
}

TEST(Gdi, WordBreakLayout) {
    struct Case {
        const char* text;
        int width;
        UINT format;
        // Lines times 12. "aaaa bbbb cccc" in 54 fits nine characters of 6, so "cccc" goes to a
        // second line: 24.
        int height;
        // One line gives its own width: 24 characters are 144. Text with DT_WORDBREAK that takes
        // several lines keeps the width given, 168 for the three short ones. Without it the
        // longest line counts, so "breaks" gives 36 although 30 was asked for.
        int right; // with DT_CALCRECT
    } cases[] = {
        {"Data file error. (13164)", 168, DT_WORDBREAK, 12, 144},
        {"", 168, DT_WORDBREAK, 0, 0},
        // Breaks between words; the blanks at a break are dropped.
        {"aaaa bbbb cccc", 54, DT_WORDBREAK, 24, 54},
        {"aaaa  bbbb", 30, DT_WORDBREAK, 24, 30},
        // A word wider than the line is broken.
        {"abcdefghij", 36, DT_WORDBREAK, 24, 36},
        {"one\ntwo\r\nthree", 168, DT_WORDBREAK, 36, 168},
        {"no breaks here at all", 30, DT_SINGLELINE, 12, 126},
        {"line\nbreaks", 30, 0, 24, 36},
    };
    Dc dc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RECT r{0, 0, static_cast<int16_t>(c.width), 0};
        EXPECT_EQ(DrawText(dc, c.text, -1, &r, c.format | DT_CALCRECT), c.height);
        // The rectangle starts at top 0, so its bottom equals the height returned.
        EXPECT_EQ(r.bottom, c.height);
        EXPECT_EQ(r.right, c.right);
    }
}

// Drawing into a memory bitmap: outlines, fills, lines without their end point, copies, and
// nothing outside the surface.
TEST(Gdi, DrawingIntoABitmap) {
    Dc dc;
    HBITMAP bm = CreateCompatibleBitmap(dc, 20, 10);
    ASSERT_NE(bm, 0);
    // Drawing goes to the selected bitmap, so this comes before the first fill.
    SelectObject(dc, bm);
    constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);
    RECT all{-5, -5, 30, 30};
    FillRect(dc, &all, GetStockObject(WHITE_BRUSH)); // clipped to the surface
    HBRUSH red = CreateSolidBrush(kRed);
    SelectObject(dc, red);
    // Right and bottom are exclusive: the outline covers x 2 to 7 and y 2 to 5, so (7,5) is black
    // and (8,6) still white.
    Rectangle(dc, 2, 2, 8, 6); // black pen, red inside
    MoveTo(dc, 10, 8);
    // The end point is left out, so this line stops at x 18. The next LineTo starts at (19,8) and
    // paints that pixel.
    LineTo(dc, 19, 8);
    LineTo(dc, 100, 100); // starts where the last one ended, runs off the surface
    // Points beyond an edge, such as x 20 in a bitmap 20 wide, read as 0xFFFFFFFF, which no RGB
    // colour can equal.
    struct Pixel {
        int x, y;
        COLORREF c;
    } pixels[] = {{2, 2, kBlack}, {7, 5, kBlack}, {3, 3, kRed}, {8, 6, kWhite},
                  {10, 8, kBlack}, {18, 8, kBlack}, {19, 8, kBlack}, {11, 7, kWhite}, {0, 0, kWhite},
                  {20, 0, 0xFFFFFFFFu}, {-1, 3, 0xFFFFFFFFu}};
    for (const Pixel& p : pixels)
        EXPECT_EQ(GetPixel(dc, p.x, p.y), p.c) << p.x << "," << p.y;
    BITMAP info{};
    ASSERT_EQ(GetObject(bm, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 10);
    // A copy of the rectangle's corner into a second bitmap.
    Dc copy;
    HBITMAP bm2 = CreateCompatibleBitmap(copy, 4, 4);
    SelectObject(copy, bm2);
    // The source starts at (2,2), so its black outline corner lands on (0,0) and the red at (3,3)
    // on (1,1).
    EXPECT_TRUE(BitBlt(copy, 0, 0, 4, 4, dc, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(copy, 0, 0), kBlack);
    EXPECT_EQ(GetPixel(copy, 1, 1), kRed);
    DeleteObject(red);
    DeleteObject(bm);
    DeleteObject(bm2);
}

TEST(Gdi, PngFilesRoundTripAndFailuresLeaveNothing) {
    kittest::TempDir dir("png");
    // Three different channel values and unequal sides, so swapped colours or a mixed-up width and
    // height would show in the comparison.
    win16::Surface s(3, 2, RGB(1, 2, 3));
    s.Set(2, 1, RGB(200, 100, 50));
    ASSERT_TRUE(win16::WritePng(s, dir.Host("a.png")));
    win16::Surface back;
    ASSERT_TRUE(win16::ReadPng(dir.Host("a.png"), back));
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_TRUE(back.pixels == s.pixels);
    std::string error;
    EXPECT_FALSE(win16::WritePng(s, dir.Host("missing/a.png"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(win16::WritePng(win16::Surface(), dir.Host("empty.png"), &error));
    // The refusal must leave no empty file behind.
    EXPECT_FALSE(dir.Exists("empty.png"));
    dir.Write("bad.png", "not a picture");
    EXPECT_FALSE(win16::ReadPng(dir.Host("bad.png"), back));
    EXPECT_EQ(back.width, 3); // untouched
}

} // namespace
