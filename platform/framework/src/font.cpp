/*
 * Wraps GDI fonts and measures text with them. Measuring selects the font into a temporary memory
 * device context that lives for one call, so the font is no longer selected anywhere when ~cFont
 * deletes it.
 */
#include "framework/font.h"

DEFINE_CLASS_IDENTITY(cFont, cObject)

namespace {

// A memory device context with font selected, for one measurement.
class Measure {
public:
    explicit Measure(HFONT font) : dc_(CreateCompatibleDC(0)) { SelectObject(dc_, font); }
    ~Measure() { DeleteDC(dc_); }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    HDC dc() const { return dc_; }

private:
    HDC dc_;
};

} // namespace

cFont::cFont(int16_t height, int16_t width, const char* face)
    : font_(CreateFont(height, width, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, face)) {}

cFont::~cFont() {
    // A stock font belongs to the system and must not be deleted here.
    if (owned_ && font_) DeleteObject(font_);
}

const cFont& cFont::System() {
    static const cFont system(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    return system;
}

int16_t cFont::Height() const {
    Measure m(font_);
    TEXTMETRIC tm{};
    GetTextMetrics(m.dc(), &tm);
    return tm.tmHeight;
}

int cFont::TextWidth(const char* text) const {
    Measure m(font_);
    return LOWORD(GetTextExtent(m.dc(), text ? text : "", -1));
}

int cFont::TextHeight(const char* text, int width, bool wordBreak) const {
    Measure m(font_);
    // DT_CALCRECT measures without drawing, and DrawText returns the height. DT_NOPREFIX makes an
    // ampersand count as an ordinary character.
    RECT r{0, 0, static_cast<int16_t>(width), 0};
    return DrawText(m.dc(), text ? text : "", -1, &r,
                    DT_CALCRECT | DT_NOPREFIX | (wordBreak ? DT_WORDBREAK : 0));
}
