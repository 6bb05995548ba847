// Fonts, memory device contexts and text layout with the platform's fixed font metric.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "textlayout.h"
#include "win16/gdi.h"

namespace {

struct Font {
    int height;
    int width;
};

constexpr HFONT kSystemFont = 1;

struct Gdi {
    std::map<HGDIOBJ, Font> fonts{{kSystemFont, Font{12, 6}}};
    std::map<HDC, HGDIOBJ> dcs; // selected font
    HGDIOBJ nextFont = 0x0010;
    HDC nextDc = 0x0010;
};

Gdi& G() {
    static Gdi g;
    return g;
}

template <class Map> uint16_t NextHandle(Map& m, uint16_t& next) {
    for (int tries = 0; tries < 0xFFF0; ++tries) {
        uint16_t h = next;
        next = static_cast<uint16_t>(next >= 0xFFF0 ? 0x0010 : next + 1);
        if (!m.count(h)) return h;
    }
    return 0;
}

const Font& DcFont(HDC dc) {
    Gdi& g = G();
    auto d = g.dcs.find(dc);
    auto f = d == g.dcs.end() ? g.fonts.end() : g.fonts.find(d->second);
    return f == g.fonts.end() ? g.fonts.at(kSystemFont) : f->second;
}

} // namespace

namespace win16 {

std::vector<std::string> WrapText(const std::string& text, int charWidth, int width,
                                  bool wordBreak) {
    std::vector<std::string> lines;
    auto fits = [&](size_t chars) { return static_cast<long>(chars) * charWidth <= width; };
    size_t maxChars = charWidth > 0 ? static_cast<size_t>(std::max(width / charWidth, 1)) : 1;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string para =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (!wordBreak || fits(para.size())) {
            lines.push_back(para);
        } else {
            // Greedy: as many words as fit; the blanks at a break are dropped.
            size_t p = 0;
            while (p < para.size()) {
                if (para.size() - p <= maxChars) {
                    lines.push_back(para.substr(p));
                    break;
                }
                size_t cut = para.rfind(' ', p + maxChars);
                if (cut == std::string::npos || cut < p || cut == p) {
                    cut = p + maxChars; // a word wider than the line is broken
                    lines.push_back(para.substr(p, maxChars));
                    p = cut;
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
    if (lines.size() == 1 && lines[0].empty()) lines.clear();
    return lines;
}

} // namespace win16

HFONT CreateFont(int height, int width, int, int, int, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE,
                 BYTE, LPCSTR) {
    if (height < 0) height = -height;
    if (height == 0) height = 12;
    if (width < 0) width = -width;
    if (width == 0) width = (height + 1) / 2;
    Gdi& g = G();
    HGDIOBJ h = NextHandle(g.fonts, g.nextFont);
    if (h) g.fonts[h] = Font{height, width};
    return h;
}

HGDIOBJ GetStockObject(int object) {
    return object == SYSTEM_FONT ? kSystemFont : 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object == kSystemFont) return TRUE; // stock objects stay
    return G().fonts.erase(object) ? TRUE : FALSE;
}

HDC CreateCompatibleDC(HDC) {
    Gdi& g = G();
    HDC h = NextHandle(g.dcs, g.nextDc);
    if (h) g.dcs[h] = kSystemFont;
    return h;
}

BOOL DeleteDC(HDC dc) {
    return G().dcs.erase(dc) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Gdi& g = G();
    auto d = g.dcs.find(dc);
    if (d == g.dcs.end() || !g.fonts.count(object)) return 0;
    HGDIOBJ old = d->second;
    d->second = object;
    return old;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    if (!tm || !G().dcs.count(dc)) return FALSE;
    const Font& f = DcFont(dc);
    *tm = TEXTMETRIC{static_cast<int16_t>(f.height), static_cast<int16_t>(f.width),
                     static_cast<int16_t>(f.width)};
    return TRUE;
}

DWORD GetTextExtent(HDC dc, LPCSTR text, int count) {
    const Font& f = DcFont(dc);
    size_t n = text ? (count < 0 ? std::strlen(text) : static_cast<size_t>(count)) : 0;
    long w = static_cast<long>(n) * f.width;
    return MAKELONG(static_cast<WORD>(std::min<long>(w, 0xFFFF)), static_cast<WORD>(f.height));
}

int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (!rect) return 0;
    const Font& f = DcFont(dc);
    std::string s;
    if (text) s.assign(text, count < 0 ? std::strlen(text) : static_cast<size_t>(count));
    int width = rect->right - rect->left;
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        if (!s.empty()) lines.push_back(s);
    } else {
        lines = win16::WrapText(s, f.width, width, (format & DT_WORDBREAK) != 0);
    }
    int height = static_cast<int>(lines.size()) * f.height;
    if (format & DT_CALCRECT) {
        if (lines.size() <= 1 || !(format & DT_WORDBREAK)) {
            size_t widest = 0;
            for (auto& l : lines)
                widest = std::max(widest, l.size());
            rect->right = static_cast<int16_t>(rect->left + static_cast<int>(widest) * f.width);
        }
        rect->bottom = static_cast<int16_t>(rect->top + height);
    }
    return height;
}
