// Fonts and text layout of the fixed metric.
#include <gtest/gtest.h>

#include "win16/gdi.h"

namespace {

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
    EXPECT_EQ(GetTextExtent(system, "n", -1), MAKELONG(6, 12));
    EXPECT_EQ(LOWORD(GetTextExtent(system, "Disconnect", -1)), 60);
    EXPECT_EQ(LOWORD(GetTextExtent(system, "Disconnect", 3)), 18);
    HFONT big = CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Helv");
    ASSERT_NE(big, 0);
    {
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
        int height;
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
        EXPECT_EQ(r.bottom, c.height);
        EXPECT_EQ(r.right, c.right);
    }
}

} // namespace
