// GDI: fonts (FreeType, or the fixed metric), device contexts over software surfaces, drawing,
// bitmaps and text layout.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "paint.h"
#include "settings.h"
#include "text.h"
#include "textlayout.h"
#include "win16/gdi.h"
#include "win16/kernel.h"
#include "win16/surface.h"

namespace {

// A face file opened once for the process.
struct FaceFile {
    FT_Face face = nullptr;
};

// Owns the library and the faces opened through it; Font objects only borrow an FT_Face. The
// destructor closes the faces before the library, because FT_Done_FreeType destroys faces still
// open and a later FT_Done_Face would then touch freed memory.
struct FreeType {
    FT_Library lib = nullptr;
    std::map<std::string, FaceFile> files; // by host path; a null face: cannot be opened
    ~FreeType() {
        for (auto& [path, f] : files)
            if (f.face) FT_Done_Face(f.face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// The Gdi constructor reaches this through MakeFont, so this static is complete before the Gdi
// object is, and C++ destroys it afterwards. Fonts held in the object table therefore never
// outlive their faces.
FreeType& Ft() {
    static FreeType ft;
    return ft;
}

// The setting "none" gives no directory at all, so OpenFace finds nothing and fonts use the fixed
// metric. Any other non-empty setting replaces the two default directories, which are otherwise
// tried in order.
std::vector<std::string> FontDirs() {
    std::string dir = win16::GetSetting(win16::Setting::Fonts);
    if (win16::IEquals(dir, "none")) return {};
    if (!dir.empty()) return {dir};
    return {"/usr/share/fonts/truetype/liberation", "/usr/share/fonts/truetype/liberation2"};
}

// The free font file that stands in for a face name and weight.
FT_Face OpenFace(const std::string& faceName, int weight) {
    std::string lower = win16::ToLower(faceName);
    std::string family = "LiberationSans";
    if (lower.find("times") != std::string::npos || lower.find("roman") != std::string::npos ||
        lower.find("serif") != std::string::npos)
        family = "LiberationSerif";
    else if (lower.find("courier") != std::string::npos || lower.find("mono") != std::string::npos)
        family = "LiberationMono";
    // Weights collapse to two files with the split at 600. "Courier New" at weight 700 becomes
    // LiberationMono-Bold.ttf, and the same name at 400 becomes LiberationMono-Regular.ttf.
    std::string file = family + (weight >= 600 ? "-Bold.ttf" : "-Regular.ttf");
    FreeType& ft = Ft();
    for (const std::string& dir : FontDirs()) {
        std::string path = dir + "/" + file;
        auto it = ft.files.find(path);
        // Failures are cached as well as successes: a path that cannot be opened is stored with a
        // null face and is not tried again. A font file added while the process runs is therefore
        // not noticed once its path has been looked up.
        if (it == ft.files.end()) {
            FaceFile f;
            if (!ft.lib && FT_Init_FreeType(&ft.lib) != 0) ft.lib = nullptr;
            if (ft.lib && FT_New_Face(ft.lib, path.c_str(), 0, &f.face) != 0) f.face = nullptr;
            it = ft.files.emplace(path, f).first;
        }
        if (it->second.face) return it->second.face;
    }
    return nullptr;
}

// A face is shared by every Font with the same file, whatever its size, and FreeType keeps the
// pixel size in the face. Code that loads a glyph must set this font's pixels first, or it gets
// the size used last.
struct Font {
    int height; // the fixed metric's line height, or the face's cell height in pixels
    int width;  // the fixed metric's character width, or the face's average width
    FT_Face face = nullptr;
    int pixels = 0; // the face's em size in pixels
    int ascent = 0;
};

Font MakeFont(int height, int width, int weight, const std::string& faceName) {
    Font f;
    if (FT_Face face = OpenFace(faceName, weight)) {
        int units = face->units_per_EM ? face->units_per_EM : 2048;
        int cellUnits = face->ascender - face->descender;
        if (cellUnits <= 0) cellUnits = units;
        // A negative height is the em size itself, zero means 12, and a positive height is a cell
        // height to be scaled down to an em. With 2048 units per em, ascender 1800 and descender
        // -500, height 16 gives 16 * 2048 / 2300 = 14.
        int em = height < 0 ? -height : height == 0 ? 12 : height * units / cellUnits;
        if (em < 1) em = 1;
        f.face = face;
        f.pixels = em;
        // Ascent and descent are each rounded up so that no part of the cell is cut off.
        // Continuing with em 14: ascent 13 and descent 4, so the line height is 17, one pixel more
        // than the 16 asked for.
        f.ascent = (face->ascender * em + units - 1) / units;
        int descent = (-face->descender * em + units - 1) / units;
        f.height = f.ascent + descent;
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
        // FreeType advances are in 1/64 pixel, hence the shift by 6. The advance of 'x' serves as
        // the average width and also as the step for characters that fail to load.
        f.width = FT_Load_Char(face, 'x', FT_LOAD_DEFAULT) == 0
                      ? static_cast<int>(face->glyph->advance.x >> 6)
                      : (em + 1) / 2;
        return f;
    }
    // Without a face the metric is made up from the arguments, and only here does the width
    // argument count. Height -13 with width 0 gives a line of 13, a character width of 7 and an
    // ascent of 9.
    if (height < 0) height = -height;
    if (height == 0) height = 12;
    if (width < 0) width = -width;
    if (width == 0) width = (height + 1) / 2;
    f.height = height;
    f.width = width;
    f.ascent = height * 3 / 4;
    return f;
}

// The character of the Windows code page as Unicode (the code page's 0x80-0x9F block differs
// from Latin-1).
FT_ULong Unicode(unsigned char c) {
    static const uint16_t block[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // A zero in the table marks a code without a mapping, which is passed on unchanged: 0x80
    // becomes 0x20AC, while 0x81 stays 0x81.
    if (c >= 0x80 && c < 0xA0 && block[c - 0x80]) return block[c - 0x80];
    return c;
}

int Advance(const Font& f, unsigned char c) {
    if (!f.face) return f.width;
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(f.pixels));
    if (FT_Load_Char(f.face, Unicode(c), FT_LOAD_DEFAULT) != 0) return f.width;
    return static_cast<int>(f.face->glyph->advance.x >> 6);
}

int TextWidth(const Font& f, const std::string& s) {
    if (!f.face) return static_cast<int>(s.size()) * f.width;
    int w = 0;
    for (unsigned char c : s)
        w += Advance(f, c);
    return w;
}

struct Brush {
    COLORREF color;
    bool hollow = false;
};
struct Pen {
    COLORREF color;
};
// Owns its pixels inside the object table. TargetOf hands out a pointer to this surface, which
// stays valid while other objects are added, since std::map does not move its entries, but not
// after this bitmap is deleted.
struct Bitmap {
    win16::Surface surface;
};

using Object = std::variant<Font, Brush, Pen, Bitmap>;

// Stock objects sit below 0x10 and are never deleted.
constexpr HGDIOBJ kSystemFont = 1;
constexpr HGDIOBJ kStockBrushes = 2; // WHITE_BRUSH .. NULL_BRUSH at 2 + index
constexpr HGDIOBJ kStockPens = 8;    // WHITE_PEN, BLACK_PEN at 8, 9

// Selected objects are kept as handles and looked up at each use, so a deleted one is simply not
// found. Of the three possible destinations raw comes first, then hwnd, then bitmap; with none of
// them set, drawing has no surface.
struct Dc {
    HGDIOBJ font = kSystemFont;
    HGDIOBJ bitmap = 0;
    HGDIOBJ brush = kStockBrushes + WHITE_BRUSH;
    HGDIOBJ pen = kStockPens + 1;
    HWND hwnd = 0; // a window's DC: draws into its surface at its client area
    win16::Surface* raw = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int x = 0, y = 0; // the current position
};

// Objects and DCs have separate tables and counters, so the same number can be a valid handle in
// both.
struct Gdi {
    std::map<HGDIOBJ, Object> objects;
    std::map<HDC, Dc> dcs;
    HGDIOBJ nextObject = 0x0010;
    HDC nextDc = 0x0010;
    // Fills the table directly instead of through Add or Get: those call G(), which must not be
    // entered again while its static is still being constructed.
    Gdi() {
        objects.emplace(kSystemFont, MakeFont(12, 6, 700, "System"));
        const COLORREF shades[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                   RGB(64, 64, 64), RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i)
            objects.emplace(static_cast<HGDIOBJ>(kStockBrushes + i), Brush{shades[i]});
        objects.emplace(static_cast<HGDIOBJ>(kStockBrushes + NULL_BRUSH), Brush{0, true});
        objects.emplace(kStockPens, Pen{RGB(255, 255, 255)});
        objects.emplace(static_cast<HGDIOBJ>(kStockPens + 1), Pen{RGB(0, 0, 0)});
    }
};

Gdi& G() {
    static Gdi g;
    return g;
}

// Handles run from 0x0010 to 0xFFF0 and then wrap, skipping those in use, so a freed number is not
// handed out again at once. The loop makes more tries than there are handles; 0 therefore means
// that the table is full.
template <class Map> uint16_t NextHandle(Map& m, uint16_t& next) {
    for (int tries = 0; tries < 0xFFF0; ++tries) {
        uint16_t h = next;
        next = static_cast<uint16_t>(next >= 0xFFF0 ? 0x0010 : next + 1);
        if (!m.count(h)) return h;
    }
    return 0;
}

// Gives null both for an unknown handle and for an object of another kind, so callers need only
// one test. The pointer holds until that object is erased.
template <class T> T* Get(HGDIOBJ h) {
    auto it = G().objects.find(h);
    return it == G().objects.end() ? nullptr : std::get_if<T>(&it->second);
}

// When no handle is free the object is dropped and 0 returned, which the creating functions pass
// on as their failure value.
template <class T> HGDIOBJ Add(T object) {
    Gdi& g = G();
    HGDIOBJ h = NextHandle(g.objects, g.nextObject);
    if (h) g.objects.emplace(h, Object{std::move(object)});
    return h;
}

HDC AddDc(const Dc& d) {
    Gdi& g = G();
    HDC h = NextHandle(g.dcs, g.nextDc);
    if (h) g.dcs[h] = d;
    return h;
}

Dc* FindDc(HDC dc) {
    auto it = G().dcs.find(dc);
    return it == G().dcs.end() ? nullptr : &it->second;
}

// Always yields a font: an unknown DC, or one whose font was deleted, falls back to the system
// font. The last dereference relies on DeleteObject never erasing stock objects.
const Font& DcFont(HDC dc) {
    Dc* d = FindDc(dc);
    const Font* f = d ? Get<Font>(d->font) : nullptr;
    return f ? *f : *Get<Font>(kSystemFont);
}

// Where a DC draws: the surface and the offset of its origin.
struct Target {
    win16::Surface* s = nullptr;
    int dx = 0, dy = 0;
};

// Worked out anew for each drawing call, so nothing about a window's surface or origin is cached
// in the DC. The surface may be null, and callers must test it before drawing.
Target TargetOf(Dc& d) {
    if (d.raw) return Target{d.raw, 0, 0};
    if (d.hwnd) {
        Target t;
        t.s = win16::PaintSurface(d.hwnd);
        POINT o = win16::ClientOrigin(d.hwnd);
        t.dx = o.x;
        t.dy = o.y;
        return t;
    }
    if (Bitmap* b = Get<Bitmap>(d.bitmap)) return Target{&b->surface, 0, 0};
    return {};
}

// Mixes each 8-bit channel on its own. Alpha 0 keeps the lower colour and 255 gives the upper one;
// white under black at alpha 128 gives 255 * 127 / 255 = 127 per channel.
COLORREF Blend(COLORREF under, COLORREF over, int alpha) {
    auto mix = [&](int shift) {
        int a = static_cast<int>((under >> shift) & 0xFF),
            b = static_cast<int>((over >> shift) & 0xFF);
        return static_cast<COLORREF>((a * (255 - alpha) + b * alpha) / 255) << shift;
    };
    return mix(0) | mix(8) | mix(16);
}

// Draws one line of text with its top left at (x, y), clipped to clip (surface coordinates).
void DrawLine(const Target& t, const Font& f, int x, int y, const std::string& s, COLORREF color,
              const RECT* clip) {
    if (!t.s) return;
    auto visible = [&](int px, int py) {
        return t.s->Inside(px, py) && (!clip || (px >= clip->left && px < clip->right &&
                                                 py >= clip->top && py < clip->bottom));
    };
    if (!f.face) {
        // The fixed metric has no glyphs: each character is a bar in its cell.
        for (unsigned char c : s) {
            // Control characters and blanks draw nothing but still take up a cell. In a cell 8
            // wide and 16 high the bar covers columns 1 to 6 and rows 4 to 11, leaving a gap
            // between neighbours.
            if (c > ' ')
                for (int py = y + f.height / 4; py < y + f.height * 3 / 4; ++py)
                    for (int px = x + 1; px < x + f.width - 1; ++px)
                        if (visible(px, py)) t.s->Set(px, py, color);
            x += f.width;
        }
        return;
    }
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(f.pixels));
    for (unsigned char c : s) {
        if (FT_Load_Char(f.face, Unicode(c), FT_LOAD_RENDER) != 0) {
            x += f.width;
            continue;
        }
        FT_GlyphSlot g = f.face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        // The baseline lies f.ascent below y, and bitmap_top counts upwards from it. With ascent
        // 13 and bitmap_top 10 the glyph's first row lands at y + 3.
        int left = x + g->bitmap_left, top = y + f.ascent - g->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row)
            for (unsigned col = 0; col < bm.width; ++col) {
                // Each byte of the rendered glyph is a coverage value from 0 to 255, used as the
                // alpha against the pixel already on the surface.
                int a = bm.buffer[row * static_cast<unsigned>(bm.pitch) + col];
                int px = left + static_cast<int>(col), py = top + static_cast<int>(row);
                if (a && visible(px, py)) t.s->Set(px, py, Blend(t.s->At(px, py), color, a));
            }
        x += static_cast<int>(g->advance.x >> 6);
    }
}

// A negative count means the text ends at its NUL. Otherwise exactly count bytes are copied, so
// the caller must have that many readable.
std::string TextOf(LPCSTR text, int count) {
    if (!text) return "";
    return std::string(text, count < 0 ? std::strlen(text) : static_cast<size_t>(count));
}

} // namespace

namespace win16 {

std::vector<std::string> WrapText(const std::string& text, int charWidth, int width,
                                  bool wordBreak) {
    return WrapText(
        text, [&](const std::string& s) { return static_cast<long>(s.size()) * charWidth; }, width,
        wordBreak);
}

std::vector<std::string> WrapText(const std::string& text,
                                  const std::function<long(const std::string&)>& measure, int width,
                                  bool wordBreak) {
    std::vector<std::string> lines;
    auto fits = [&](const std::string& s) { return measure(s) <= width; };
    size_t start = 0;
    // The comparison includes the end of the text so that a trailing newline yields a last empty
    // line: "a\n" gives "a" and "".
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string para =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (!wordBreak || fits(para)) {
            lines.push_back(para);
        } else {
            // Greedy: as many words as fit; the blanks at a break are dropped.
            size_t p = 0;
            while (p < para.size()) {
                if (fits(para.substr(p))) {
                    lines.push_back(para.substr(p));
                    break;
                }
                // The most characters from p that fit (at least one).
                size_t n = 1;
                while (p + n < para.size() && fits(para.substr(p, n + 1)))
                    ++n;
                // The search starts at the first character that did not fit, so a blank right
                // there still lets the whole word before it stay. With one unit per character and
                // width 6, "aaa bb cc" has n = 6, finds the blank at 6 and gives "aaa bb", then
                // "cc".
                size_t cut = para.rfind(' ', p + n);
                // A blank at or before p belongs to the line's start or to an earlier line and
                // offers no break. Since n is at least 1, p still advances and the loop ends even
                // when one character is wider than the line: "abcdefgh" at width 3 gives "abc",
                // "def", "gh".
                if (cut == std::string::npos || cut <= p) {
                    lines.push_back(para.substr(p, n)); // a word wider than the line is broken
                    p += n;
                } else {
                    size_t end = cut;
                    while (end > p && para[end - 1] == ' ')
                        --end;
                    lines.push_back(para.substr(p, end - p));
                    p = cut;
                }
                while (p < para.size() && para[p] == ' ')
                    ++p;
            }
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // Text that amounts to one empty line counts as no lines, so DrawText reports height 0 for it.
    if (lines.size() == 1 && lines[0].empty()) lines.clear();
    return lines;
}

// Negative sizes become 0. The pixel count is computed from the members, not the arguments, so
// width and height must be declared before pixels in the class.
Surface::Surface(int w, int h, COLORREF fill)
    : width(std::max(w, 0)), height(std::max(h, 0)),
      pixels(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

// Outside the surface the result is 0xFFFFFFFF, which no 24-bit colour can equal. BitBlt and
// GetPixel depend on this marker.
COLORREF Surface::At(int x, int y) const {
    return Inside(x, y) ? pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                                 static_cast<size_t>(x)]
                        : 0xFFFFFFFFu;
}

void Surface::Set(int x, int y, COLORREF c) {
    if (Inside(x, y))
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = c;
}

// Right and bottom are exclusive, and the rectangle is clipped to the surface before any pixel is
// written.
void Surface::Fill(int left, int top, int right, int bottom, COLORREF c) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    for (int y = top; y < bottom; ++y)
        std::fill_n(pixels.begin() + static_cast<long>(y) * width + left, std::max(right - left, 0),
                    c);
}

HDC WindowDc(HWND hwnd) {
    Dc d;
    d.hwnd = hwnd;
    return AddDc(d);
}

// The DC keeps only the pointer, so the surface must outlive the DC. WindowDc by contrast stores
// the window handle and finds the surface at each drawing call.
HDC SurfaceDc(Surface* s) {
    Dc d;
    d.raw = s;
    return AddDc(d);
}

} // namespace win16

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_BACKGROUND:
        return RGB(0, 128, 128);
    case COLOR_ACTIVECAPTION:
        return RGB(0, 0, 128);
    case COLOR_CAPTIONTEXT:
    case COLOR_WINDOW:
    case COLOR_BTNHIGHLIGHT:
        return RGB(255, 255, 255);
    case COLOR_SCROLLBAR:
    case COLOR_BTNFACE:
        return RGB(192, 192, 192);
    case COLOR_BTNSHADOW:
        return RGB(128, 128, 128);
    default:
        return RGB(0, 0, 0); // frames and texts
    }
}

HFONT CreateFont(int height, int width, int, int, int weight, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE,
                 BYTE, BYTE, LPCSTR face) {
    return Add(MakeFont(height, width, weight == 0 ? FW_NORMAL : weight, face ? face : ""));
}

HGDIOBJ GetStockObject(int object) {
    if (object == SYSTEM_FONT) return kSystemFont;
    if (object >= WHITE_BRUSH && object <= NULL_BRUSH && object != 3)
        return static_cast<HGDIOBJ>(kStockBrushes + object);
    if (object == WHITE_PEN || object == BLACK_PEN)
        return static_cast<HGDIOBJ>(kStockPens + object - WHITE_PEN);
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object < 0x0010) return G().objects.count(object) ? TRUE : FALSE; // stock objects stay
    // Being selected into a DC does not prevent deletion. Later lookups from that DC fail: text
    // falls back to the system font, and a missing brush or pen leaves fill or lines undrawn.
    return G().objects.erase(object) ? TRUE : FALSE;
}

// The mask drops the high byte, so a brush can never paint the value that Surface::At reserves for
// points outside.
HBRUSH CreateSolidBrush(COLORREF color) {
    return Add(Brush{color & 0xFFFFFF});
}

HPEN CreatePen(int, int, COLORREF color) {
    return Add(Pen{color & 0xFFFFFF});
}

// The new DC has no bitmap, so drawing has no effect until one is selected.
HDC CreateCompatibleDC(HDC) {
    return AddDc(Dc{});
}

BOOL DeleteDC(HDC dc) {
    return G().dcs.erase(dc) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Dc* d = FindDc(dc);
    auto it = G().objects.find(object);
    if (!d || it == G().objects.end()) return 0;
    // The kind of the object decides which field is replaced. A bitmap is accepted only by a
    // memory DC, since window and surface DCs already have a fixed destination; for them the slot
    // is null and the call returns 0.
    HGDIOBJ* slot = std::visit(
        [&](auto& o) -> HGDIOBJ* {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Font>) return &d->font;
            if constexpr (std::is_same_v<T, Brush>) return &d->brush;
            if constexpr (std::is_same_v<T, Pen>) return &d->pen;
            return d->hwnd || d->raw ? nullptr : &d->bitmap;
        },
        it->second);
    if (!slot) return 0;
    HGDIOBJ old = *slot;
    *slot = object;
    return old ? old : object; // a fresh memory DC's bitmap: the one selected
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    if (!tm || !FindDc(dc)) return FALSE;
    const Font& f = DcFont(dc);
    int widest = f.width;
    if (f.face)
        widest = static_cast<int>(f.face->size ? f.face->size->metrics.max_advance >> 6 : f.width);
    *tm = TEXTMETRIC{static_cast<int16_t>(f.height), static_cast<int16_t>(f.width),
                     static_cast<int16_t>(std::max(widest, f.width))};
    return TRUE;
}

DWORD GetTextExtent(HDC dc, LPCSTR text, int count) {
    const Font& f = DcFont(dc);
    long w = TextWidth(f, TextOf(text, count));
    // The width goes in the low word, capped at 0xFFFF so that it does not wrap, and the height in
    // the high word: 100 by 17 gives 0x00110064.
    return MAKELONG(static_cast<WORD>(std::min<long>(w, 0xFFFF)), static_cast<WORD>(f.height));
}

int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (!rect) return 0;
    const Font& f = DcFont(dc);
    std::string s = TextOf(text, count);
    int width = rect->right - rect->left;
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        if (!s.empty()) lines.push_back(s);
    } else if (!f.face) {
        lines = win16::WrapText(s, f.width, width, (format & DT_WORDBREAK) != 0);
    } else {
        lines = win16::WrapText(
            s, [&](const std::string& l) { return static_cast<long>(TextWidth(f, l)); }, width,
            (format & DT_WORDBREAK) != 0);
    }
    int height = static_cast<int>(lines.size()) * f.height;
    if (format & DT_CALCRECT) {
        // Measuring returns before anything is drawn. Text wrapped to several lines keeps the
        // rectangle's width, as that is what it was wrapped to; otherwise right moves to the
        // widest line. Bottom is set in both cases.
        if (lines.size() <= 1 || !(format & DT_WORDBREAK)) {
            int widest = 0;
            for (auto& l : lines)
                widest = std::max(widest, TextWidth(f, l));
            rect->right = static_cast<int16_t>(rect->left + widest);
        }
        rect->bottom = static_cast<int16_t>(rect->top + height);
        return height;
    }
    Dc* d = FindDc(dc);
    if (!d) return height;
    Target t = TargetOf(*d);
    RECT clip{static_cast<int16_t>(rect->left + t.dx), static_cast<int16_t>(rect->top + t.dy),
              static_cast<int16_t>(rect->right + t.dx), static_cast<int16_t>(rect->bottom + t.dy)};
    int y = rect->top;
    for (auto& l : lines) {
        int w = TextWidth(f, l), x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (width - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        if (d->bkMode == OPAQUE && t.s)
            t.s->Fill(x + t.dx, y + t.dy, x + w + t.dx, y + f.height + t.dy, d->back);
        DrawLine(t, f, x + t.dx, y + t.dy, l, d->text, (format & DT_NOCLIP) ? nullptr : &clip);
        y += f.height;
    }
    return height;
}

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    const Font& f = DcFont(dc);
    Target t = TargetOf(*d);
    std::string s = TextOf(text, count);
    // The background must be filled before the text, because DrawLine blends glyph edges with the
    // pixels it finds.
    if (d->bkMode == OPAQUE && t.s)
        t.s->Fill(x + t.dx, y + t.dy, x + TextWidth(f, s) + t.dx, y + f.height + t.dy, d->back);
    DrawLine(t, f, x + t.dx, y + t.dy, s, d->text, nullptr);
    return TRUE;
}

namespace {

// Sets a field of a DC's state; the previous value, or fail for no DC.
template <class T> T Swap(HDC dc, T Dc::*field, T value, T fail) {
    Dc* d = FindDc(dc);
    if (!d) return fail;
    T old = d->*field;
    d->*field = value;
    return old;
}

} // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return Swap(dc, &Dc::text, color & 0xFFFFFF, COLORREF{0});
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return Swap(dc, &Dc::back, color & 0xFFFFFF, COLORREF{0});
}

int SetBkMode(HDC dc, int mode) {
    return Swap(dc, &Dc::bkMode, mode, 0);
}

// Returns 1 whenever DC, rectangle and brush are valid, even if a hollow brush or an absent
// surface means that nothing is painted.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Dc* d = FindDc(dc);
    Brush* b = Get<Brush>(brush);
    if (!d || !rect || !b) return 0;
    Target t = TargetOf(*d);
    if (t.s && !b->hollow)
        t.s->Fill(rect->left + t.dx, rect->top + t.dy, rect->right + t.dx, rect->bottom + t.dy,
                  b->color);
    return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    Target t = TargetOf(*d);
    if (!t.s) return TRUE;
    Brush* b = Get<Brush>(d->brush);
    Pen* p = Get<Pen>(d->pen);
    left += t.dx, right += t.dx, top += t.dy, bottom += t.dy;
    // The interior comes first so that the one-pixel border covers its edge. Right and bottom are
    // exclusive: (0, 0, 10, 5) paints columns 0 to 9 and rows 0 to 4.
    if (b && !b->hollow) t.s->Fill(left, top, right, bottom, b->color);
    if (p) {
        t.s->Fill(left, top, right, top + 1, p->color);
        t.s->Fill(left, bottom - 1, right, bottom, p->color);
        t.s->Fill(left, top, left + 1, bottom, p->color);
        t.s->Fill(right - 1, top, right, bottom, p->color);
    }
    return TRUE;
}

DWORD MoveTo(HDC dc, int x, int y) {
    Dc* d = FindDc(dc);
    if (!d) return 0;
    DWORD old = MAKELONG(static_cast<WORD>(d->x), static_cast<WORD>(d->y));
    d->x = x;
    d->y = y;
    return old;
}

BOOL LineTo(HDC dc, int x, int y) {
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    Target t = TargetOf(*d);
    Pen* p = Get<Pen>(d->pen);
    if (t.s && p) {
        // Bresenham, clipped to the surface, the end point left out.
        int x0 = d->x, y0 = d->y;
        int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
        int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
        // The sum of the positive dx and negative dy tells which axis steps next. From (0, 0) to
        // (3, 1) err starts at 2 and the points drawn are (0, 0), (1, 0) and (2, 1); a following
        // LineTo then draws (3, 1) as its first point.
        int err = dx + dy;
        int limit = t.s->width + t.s->height + 2; // nothing beyond the surface is drawn
        for (int steps = 0; (x0 != x || y0 != y); ++steps) {
            if (t.s->Inside(x0 + t.dx, y0 + t.dy))
                t.s->Set(x0 + t.dx, y0 + t.dy, p->color);
            else if (steps > limit && (dy == 0 || dx == 0))
                break;
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // The position moves even when there was no surface or pen, so a chain of LineTo calls keeps
    // its geometry.
    d->x = x;
    d->y = y;
    return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    Dc* d = FindDc(dc);
    if (!d) return 0xFFFFFFFFu;
    Target t = TargetOf(*d);
    if (!t.s || !t.s->Inside(x + t.dx, y + t.dy)) return 0xFFFFFFFFu;
    t.s->Set(x + t.dx, y + t.dy, color & 0xFFFFFF);
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    Dc* d = FindDc(dc);
    if (!d) return 0xFFFFFFFFu;
    Target t = TargetOf(*d);
    return t.s ? t.s->At(x + t.dx, y + t.dy) : 0xFFFFFFFFu;
}

namespace {

// Reads n little-endian bytes, at most four for the result, one at a time, so p needs no
// alignment: 28 00 00 00 in hex gives 40.
uint32_t Le(const BYTE* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A device-independent bitmap (header, colour table, rows from the bottom) as a surface.
bool DecodeDib(const BYTE* p, DWORD n, win16::Surface& out) {
    // The length test comes first, as the fixed header fields read below lie within these 40
    // bytes. A longer header is accepted and moves the colour table back accordingly.
    if (n < 40 || Le(p, 4) < 40) return false;
    uint32_t header = Le(p, 4);
    int32_t w = static_cast<int32_t>(Le(p + 4, 4)), h = static_cast<int32_t>(Le(p + 8, 4));
    unsigned bits = Le(p + 14, 2), compression = Le(p + 16, 4), used = Le(p + 32, 4);
    if (w <= 0 || w > 4096 || h == 0 || h > 4096 || h < -4096 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    bool topDown = h < 0;
    if (topDown) h = -h;
    // A count of 0 in the header means the full table for the depth, for example 16 entries at 4
    // bits; 24-bit rows hold their colours directly and are given no table.
    size_t colours = bits == 24 ? 0 : (used ? used : 1u << bits);
    if (colours > 256) return false;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits need 15 bytes and occupy
    // 16.
    size_t table = header, stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
    size_t rows = table + colours * 4;
    // The order of the tests matters: n - rows is unsigned and would wrap if rows > n had not been
    // ruled out before it.
    if (table > n || rows > n || stride * static_cast<size_t>(h) > n - rows) return false;
    auto colour = [&](size_t i) -> COLORREF {
        // A shortened table can leave pixel values without an entry; they become black instead of
        // reading past the table.
        if (i >= colours) return 0;
        const BYTE* c = p + table + i * 4;
        return RGB(c[2], c[1], c[0]);
    };
    out = win16::Surface(w, h);
    for (int y = 0; y < h; ++y) {
        // Rows are normally stored from the bottom, so with height 3 the top line comes from
        // stored row 2. A negative height in the header marks rows stored from the top.
        const BYTE* row = p + rows + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            COLORREF c;
            if (bits == 24)
                c = RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
            else if (bits == 8)
                c = colour(row[x]);
            else if (bits == 4)
                c = colour((row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F);
            else
                c = colour((row[x / 8] >> (7 - x % 8)) & 1);
            out.Set(x, y, c);
        }
    }
    return true;
}

} // namespace

HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name) {
    HANDLE res = FindResource(inst, name, MAKEINTRESOURCE(RT_BITMAP));
    if (!res) return 0;
    const BYTE* p = LockResource(inst, res);
    Bitmap b;
    if (!p || !DecodeDib(p, SizeofResource(inst, res), b.surface)) return 0;
    return Add(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return 0;
    return Add(Bitmap{win16::Surface(width, height, RGB(0, 0, 0))});
}

int GetObject(HGDIOBJ object, int size, void* out) {
    Bitmap* b = Get<Bitmap>(object);
    // Only bitmaps are described, and a buffer smaller than BITMAP is refused. The values reported
    // are those of the 32-bit surface, not of the resource it was loaded from: a width of 10 gives
    // 40 bytes per row.
    if (!b || !out || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = static_cast<int16_t>(b->surface.width);
    bm.bmHeight = static_cast<int16_t>(b->surface.height);
    bm.bmWidthBytes = static_cast<int16_t>(b->surface.width * 4);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
    Dc* d = FindDc(dest);
    Dc* s = FindDc(src);
    if (!d || !s || rop != SRCCOPY) return FALSE;
    Target to = TargetOf(*d), from = TargetOf(*s);
    if (!to.s || !from.s) return FALSE;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            COLORREF c = from.s->At(sx + col + from.dx, sy + row + from.dy);
            // Points outside the source surface are skipped, so the destination keeps its pixels
            // there.
            if (c != 0xFFFFFFFFu) to.s->Set(x + col + to.dx, y + row + to.dy, c);
        }
    return TRUE;
}

// A window without a paint surface gets no DC. Each successful call adds a table entry that stays
// until ReleaseDC or DeleteDC removes it.
HDC GetDC(HWND hwnd) {
    return win16::PaintSurface(hwnd) ? win16::WindowDc(hwnd) : 0;
}

int ReleaseDC(HWND, HDC dc) {
    return DeleteDC(dc);
}
