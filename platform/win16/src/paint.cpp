// Window pictures: frames, captions and controls drawn by the platform, then the window's own
// WM_PAINT, into one surface per top-level window.
#include "paint.h"

#include <map>
#include <string>

#include "edit.h"
#include "text.h"
#include "win16/dialog.h"
#include "win16/dialogs.h"
#include "win16/gdi.h"
#include "win16/user.h"
#include "windowtable.h"
#include "x11.h"

namespace win16 {
namespace {

// Renders each top-level window with its children into a surface of its own and repaints it only
// on demand. Invalidate marks the surface dirty; Win16WindowSurface sees the mark and calls Paint,
// which draws frame, background and controls first and then sends WM_PAINT so that the window
// draws over them. Children have no surface: their drawing goes to the top-level window's, shifted
// by ClientOrigin. The entries and the focused buttons are shared state keyed by top-level window,
// and ForgetSurface drops both.
constexpr DWORD kDlgFrame = 0x00400000, kThickFrame = 0x00040000;
constexpr int kCaption = 18;
constexpr DWORD kMultiLine = 0x0004;

// A new entry starts dirty, so the first request for its surface paints it. While painting is set,
// Invalidate does nothing.
struct Entry {
    Surface surface;
    bool dirty = true;
    bool painting = false;
};

// References to a map's elements survive insertions and the erasure of other elements, so an
// Entry& stays usable while windows come and go, until its own entry is erased.
std::map<HWND, Entry>& Entries() {
    static std::map<HWND, Entry> e;
    return e;
}

// The button with the focus in a top-level window that runs as a box.
std::map<HWND, HWND>& Focused() {
    static std::map<HWND, HWND> f;
    return f;
}

// A window without a procedure counts as absent here, so callers need only one null test.
WindowRecord* Local(HWND hwnd) {
    WindowRecord* w = Windows().Find(hwnd);
    return w && w->proc ? w : nullptr;
}

// A window that has a parent but lacks WS_CHILD is its own top. The limit of 64 steps ends a
// circular parent chain, which then gives 0.
HWND TopOf(HWND hwnd) {
    for (int depth = 0; depth < 64; ++depth) {
        WindowRecord* w = Local(hwnd);
        if (!w) return 0;
        if (!w->parent || !(w->style & WS_CHILD)) return hwnd;
        hwnd = w->parent;
    }
    return 0;
}

// A DC over s whose origin is (x, y); deleted with the object.
class Canvas {
public:
    // The canvas keeps a reference, so the surface must outlive it. Transparent mode lets text
    // leave the background already drawn around its letters.
    Canvas(Surface& s, HGDIOBJ font = 0) : dc_(SurfaceDc(&s)), s_(s) {
        if (font) SelectObject(dc_, font);
        SetBkMode(dc_, TRANSPARENT);
    }
    ~Canvas() { DeleteDC(dc_); }
    operator HDC() const { return dc_; }
    Surface& S() { return s_; }
    // Right and bottom are exclusive, as in Fill, so the last edges lie at r - 1 and b - 1.
    void Frame(int l, int t, int r, int b, COLORREF c) {
        s_.Fill(l, t, r, t + 1, c);
        s_.Fill(l, b - 1, r, b, c);
        s_.Fill(l, t, l + 1, b, c);
        s_.Fill(r - 1, t, r, b, c);
    }
    // Coordinates are narrowed to 16 bits for RECT, so they must fit that range. DT_NOPREFIX makes
    // an ampersand appear as a character.
    void Text(const std::string& text, int l, int t, int r, int b, UINT format,
              COLORREF color = GetSysColor(COLOR_WINDOWTEXT)) {
        RECT rc{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                static_cast<int16_t>(b)};
        SetTextColor(dc_, color);
        DrawText(dc_, text.c_str(), -1, &rc, format | DT_NOPREFIX);
    }

private:
    HDC dc_;
    Surface& s_;
};

// The frame, caption and background of a window with its top left at (x, y).
void DrawNonClient(Canvas& c, DWORD style, const std::string& title, int x, int y, int w, int h,
                   COLORREF background) {
    Surface& s = c.S();
    s.Fill(x, y, x + w, y + h, background);
    POINT o = Win16ClientOffset(style);
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be set; a plain border
    // would otherwise get a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        c.Frame(x, y, x + w, y + h, GetSysColor(COLOR_WINDOWFRAME));
        // With a caption o is (1, 20): the title fills rows 1 to 18, the dividing line is row 19
        // and the client area starts at row 20.
        s.Fill(x + 1, y + 1, x + w - 1, y + o.y - 1, GetSysColor(COLOR_ACTIVECAPTION));
        s.Fill(x + 1, y + o.y - 1, x + w - 1, y + o.y, GetSysColor(COLOR_WINDOWFRAME));
        c.Text(title, x + 1, y + 1, x + w - 1, y + o.y - 1, DT_CENTER | DT_SINGLELINE,
               GetSysColor(COLOR_CAPTIONTEXT));
    } else if (style & (kDlgFrame | kThickFrame)) {
        c.Frame(x, y, x + w, y + h, GetSysColor(COLOR_WINDOWFRAME));
        // With o.x = 4 the outer line is ring 0, the coloured rings are 1 and 2, and the inner
        // line below is ring 3.
        for (int i = 1; i < o.x - 1; ++i)
            c.Frame(x + i, y + i, x + w - i, y + h - i, GetSysColor(COLOR_ACTIVECAPTION));
        c.Frame(x + o.x - 1, y + o.y - 1, x + w - o.x + 1, y + h - o.y + 1,
                GetSysColor(COLOR_WINDOWFRAME));
    } else if (style & WS_BORDER) {
        c.Frame(x, y, x + w, y + h, GetSysColor(COLOR_WINDOWFRAME));
    }
}

bool IsClass(const WindowRecord& w, const char* a, const char* b = nullptr) {
    return IEquals(w.className, a) || (b && IEquals(w.className, b));
}

// The dotted rectangle of the focus: every other pixel of its edges.
void DrawFocus(Surface& s, int l, int t, int r, int b) {
    COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    for (int x = l; x < r; x += 2) {
        s.Set(x, t, ink);
        s.Set(x, b - 1, ink);
    }
    for (int y = t; y < b; y += 2) {
        s.Set(l, y, ink);
        s.Set(r - 1, y, ink);
    }
}

// A push button's face with its label centred.
void DrawButton(Canvas& c, int l, int t, int r, int b, const std::string& label, bool isDefault) {
    Surface& s = c.S();
    s.Fill(l, t, r, b, GetSysColor(COLOR_BTNFACE));
    c.Frame(l, t, r, b, GetSysColor(COLOR_WINDOWFRAME));
    if (isDefault) c.Frame(l + 1, t + 1, r - 1, b - 1, GetSysColor(COLOR_WINDOWFRAME));
    // The bevel starts inside the border, which is two pixels wide for a default button. The
    // shadow is drawn after the highlight and so takes the two corners they share.
    int in = isDefault ? 2 : 1;
    s.Fill(l + in, t + in, r - in, t + in + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    s.Fill(l + in, t + in, l + in + 1, b - in, GetSysColor(COLOR_BTNHIGHLIGHT));
    s.Fill(l + in, b - in - 1, r - in, b - in, GetSysColor(COLOR_BTNSHADOW));
    s.Fill(r - in - 1, t + in, r - in, b - in, GetSysColor(COLOR_BTNSHADOW));
    c.Text(label, l, t, r, b - 1, DT_CENTER | DT_SINGLELINE);
    // Centre the single line vertically.
}

// A push button with its label, the heavy border when it is the default and the focus
// rectangle inside when it has the focus.
void DrawPushButton(Canvas& c, int l, int t, int r, int b, const std::string& label, bool isDefault,
                    bool focus) {
    TEXTMETRIC tm{};
    GetTextMetrics(c, &tm);
    // For a button 24 high and text 16 high the label starts 4 pixels down; text taller than the
    // button starts at its top edge.
    int pad = std::max((b - t - tm.tmHeight) / 2, 0);
    c.S().Fill(l, t, r, b, GetSysColor(COLOR_BTNFACE));
    // The label is left empty here because it is drawn below at the padded height.
    DrawButton(c, l, t, r, b, "", isDefault);
    c.Text(label, l, t + pad, r, b, DT_CENTER | DT_SINGLELINE);
    if (focus && r - l > 8 && b - t > 8) DrawFocus(c.S(), l + 4, t + 4, r - 4, b - 4);
}

// An arrow box of a scroll bar with a black triangle pointing to dir (0 up, 1 down, 2 left,
// 3 right).
void DrawArrow(Canvas& c, int l, int t, int r, int b, int dir) {
    DrawButton(c, l, t, r, b, "", false);
    int cx = (l + r) / 2, cy = (t + b) / 2;
    // Each step adds a row or column two pixels longer than the last, so the triangle grows from 1
    // to 7 pixels away from its tip. For dir 0 the tip is at cy - 2 and the base at cy + 1.
    for (int i = 0; i < 4; ++i) {
        switch (dir) {
        case 0:
            c.S().Fill(cx - i, cy - 2 + i, cx + i + 1, cy - 1 + i, 0);
            break;
        case 1:
            c.S().Fill(cx - i, cy + 2 - i, cx + i + 1, cy + 3 - i, 0);
            break;
        case 2:
            c.S().Fill(cx - 2 + i, cy - i, cx - 1 + i, cy + i + 1, 0);
            break;
        default:
            c.S().Fill(cx + 2 - i, cy - i, cx + 3 - i, cy + i + 1, 0);
            break;
        }
    }
}

// A scroll bar: the track, its two arrows and the thumb at pos of 0 .. max (none at max 0).
void DrawScrollBar(Canvas& c, const RECT& bar, bool vertical, int pos, int max) {
    int l = bar.left, t = bar.top, r = bar.right, b = bar.bottom;
    c.S().Fill(l, t, r, b, GetSysColor(COLOR_SCROLLBAR));
    c.Frame(l, t, r, b, GetSysColor(COLOR_WINDOWFRAME));
    if (vertical) {
        DrawArrow(c, l, t, r, t + kScrollBar, 0);
        DrawArrow(c, l, b - kScrollBar, r, b, 1);
    } else {
        DrawArrow(c, l, t, l + kScrollBar, b, 2);
        DrawArrow(c, r - kScrollBar, t, r, b, 3);
    }
    int start = 0, length = 0;
    // ScrollThumb fills in start and length; start is used below as a coordinate on the surface,
    // not as an offset into the bar.
    ScrollThumb(bar, vertical, pos, max, start, length);
    if (length <= 0) return;
    if (vertical)
        DrawButton(c, l, start, r, start + length, "", false);
    else
        DrawButton(c, start, t, start + length, b, "", false);
}

// An edit control with its top left at (x, y): the lines from its first visible line and
// column, no word wrap, and its scroll bars.
void DrawEdit(Canvas& c, HWND h, const WindowRecord& w, int x, int y) {
    int r = x + w.rect.right - w.rect.left, b = y + w.rect.bottom - w.rect.top;
    c.S().Fill(x, y, r, b, GetSysColor(COLOR_WINDOW));
    EditLayout l;
    // Without a layout the title is drawn as plain text, with neither scrolling nor scroll bars.
    if (!EditLayoutOf(h, l)) {
        UINT format = (w.style & kMultiLine) ? 0 : DT_SINGLELINE;
        c.Text(w.title, x + 3, y + 2, r - 2, b - 2, format);
    } else {
        std::vector<std::string> lines = EditLines(w.title);
        // The text goes to a surface of its own, the size of the text rectangle, because DT_NOCLIP
        // lets long lines run on; copying that surface back cuts them at the rectangle's edge.
        Surface area(l.text.right - l.text.left, l.text.bottom - l.text.top,
                     GetSysColor(COLOR_WINDOW));
        {
            Canvas a(area, GetStockObject(SYSTEM_FONT));
            for (int i = 0; i <= l.shownLines && l.firstLine + i < l.lines; ++i) {
                const std::string& line = lines[static_cast<size_t>(l.firstLine + i)];
                // A line that ends before the first visible column shows as empty; substr would
                // throw for a start beyond its end.
                std::string shown = static_cast<int>(line.size()) > l.firstColumn
                                        ? line.substr(static_cast<size_t>(l.firstColumn))
                                        : std::string();
                int top = 2 + i * l.lineHeight;
                a.Text(shown, 3, top, 0x7FFF, top + l.lineHeight, DT_SINGLELINE | DT_NOCLIP);
            }
        }
        for (int j = 0; j < area.height; ++j)
            for (int i = 0; i < area.width; ++i)
                c.S().Set(x + l.text.left + i, y + l.text.top + j, area.At(i, j));
        // The layout's rectangles are relative to the control, so they are moved to its place on
        // the surface.
        auto at = [x, y](const RECT& r) {
            return RECT{static_cast<int16_t>(x + r.left), static_cast<int16_t>(y + r.top),
                        static_cast<int16_t>(x + r.right), static_cast<int16_t>(y + r.bottom)};
        };
        if (w.style & WS_VSCROLL) DrawScrollBar(c, at(l.vbar), true, l.firstLine, l.maxLine);
        if (w.style & WS_HSCROLL) DrawScrollBar(c, at(l.hbar), false, l.firstColumn, l.maxColumn);
        if ((w.style & WS_VSCROLL) && (w.style & WS_HSCROLL)) // the corner between the bars
            c.S().Fill(x + l.vbar.left, y + l.hbar.top, x + l.vbar.right, y + l.hbar.bottom,
                       GetSysColor(COLOR_BTNFACE));
    }
    // The border comes last, so neither the text nor the scroll bars cover it.
    if (w.style & WS_BORDER) c.Frame(x, y, r, b, GetSysColor(COLOR_WINDOWFRAME));
}

// The children of a window, with the window's client area at (x, y).
void DrawChildren(Canvas& c, HWND top, HWND parent, int x, int y) {
    for (HWND h : Windows().Children(parent)) {
        WindowRecord* w = Local(h);
        if (!w || !w->visible) continue;
        int l = x + w->rect.left, t = y + w->rect.top, r = x + w->rect.right,
            b = y + w->rect.bottom;
        if (IsClass(*w, "Button", "BCL:BUTTONCLASS")) {
            auto f = Focused().find(top);
            bool focus = f != Focused().end() && f->second == h;
            // Once a button has the focus on record, the heavy border follows it; only without
            // such a record does the button's own style decide.
            bool heavy = f != Focused().end() ? focus : (w->style & BS_DEFPUSHBUTTON) != 0;
            DrawPushButton(c, l, t, r, b, w->title, heavy, focus);
        } else if (IsClass(*w, "Edit")) {
            DrawEdit(c, h, *w, l, t);
        } else if (IsClass(*w, "Static", "BCL:TEXTCLASS")) {
            UINT format = DT_WORDBREAK | ((w->style & SS_CENTER) ? DT_CENTER : 0);
            c.Text(w->title, l, t, r, b, format);
        }
        DrawChildren(c, top, h, l, t);
    }
}

void Paint(HWND hwnd, Entry& e) {
    WindowRecord* w = Local(hwnd);
    if (!w) return;
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // Each paint starts on a new surface of the current size, so nothing drawn earlier survives
    // and a resize needs no extra step. Assigning into the entry keeps the address PaintSurface
    // gave out.
    e.surface = Surface(std::max(width, 0), std::max(height, 0));
    COLORREF background = GetSysColor(COLOR_WINDOW);
    if (HGDIOBJ brush = ClassBackground(hwnd)) {
        // The class brush is turned into a colour by filling a single pixel and reading it back,
        // so a patterned brush counts only by that pixel.
        Surface probe(1, 1, background);
        Canvas pc(probe);
        RECT one{0, 0, 1, 1};
        FillRect(pc, &one, brush);
        background = probe.At(0, 0);
    }
    std::string title = w->title;
    DWORD style = w->style;
    {
        Canvas c(e.surface, GetStockObject(SYSTEM_FONT));
        DrawNonClient(c, style, title, 0, 0, width, height, background);
        POINT o = Win16ClientOffset(style);
        DrawChildren(c, hwnd, hwnd, o.x, o.y);
    }
    // The flag keeps an invalidation made inside the WM_PAINT handler from marking the window
    // dirty again, which would cause a repaint at every later request.
    e.painting = true;
    SendMessage(hwnd, WM_PAINT, 0, 0);
    // The handler may have destroyed the window and with it the entry, so e must not be used after
    // SendMessage; the entry is looked up again.
    auto it = Entries().find(hwnd);
    if (it != Entries().end()) it->second.painting = false;
}

} // namespace

Surface* PaintSurface(HWND hwnd) {
    HWND top = TopOf(hwnd);
    if (!top) return nullptr;
    // Creates the entry if there is none yet; its surface then keeps its default state until Paint
    // has run.
    Entry& e = Entries()[top];
    return &e.surface;
}

// Gives the client area's position on the top-level window's surface. A borderless child at (10,
// 30) in a captioned window gives (10, 30) + (1, 20) = (11, 50).
POINT ClientOrigin(HWND hwnd) {
    int x = 0, y = 0;
    for (int depth = 0; depth < 64; ++depth) {
        WindowRecord* w = Local(hwnd);
        if (!w) break;
        POINT o = Win16ClientOffset(w->style);
        x += o.x;
        y += o.y;
        // Stops before the top-level window's own rect is added, since the surface begins at that
        // window's corner.
        if (!w->parent || !(w->style & WS_CHILD)) break;
        x += w->rect.left;
        y += w->rect.top;
        hwnd = w->parent;
    }
    return POINT{static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Any change makes the whole top-level window dirty, whichever child it came from.
void Invalidate(HWND hwnd) {
    HWND top = TopOf(hwnd);
    if (!top) return;
    Entry& e = Entries()[top];
    if (e.painting) return;
    e.dirty = true;
    x11::Changed(top);
}

void ForgetSurface(HWND hwnd) {
    Focused().erase(hwnd);
    // The display side is told only if there was an entry to erase.
    if (Entries().erase(hwnd)) x11::Changed(hwnd);
}

// A button of 0 removes the record, after which the default style chooses the heavy border again.
void SetFocusedButton(HWND top, HWND button) {
    if (button)
        Focused()[top] = button;
    else
        Focused().erase(top);
    Invalidate(top);
}

} // namespace win16

// x is the thickness of the left, right and bottom edges, y that of the top; GetClientRect relies
// on this. The caption is tested first because its bits also match the tests below.
POINT Win16ClientOffset(DWORD style) {
    if ((style & WS_CAPTION) == WS_CAPTION) return POINT{1, 1 + 18 + 1};
    if (style & (0x00400000 | 0x00040000)) return POINT{4, 4};
    if (style & WS_BORDER) return POINT{1, 1};
    return POINT{0, 0};
}

const win16::Surface* Win16WindowSurface(HWND hwnd) {
    win16::WindowRecord* w = win16::Windows().Find(hwnd);
    if (!w || !w->proc || win16::TopOf(hwnd) != hwnd) return nullptr;
    win16::Entry& e = win16::Entries()[hwnd];
    if (e.dirty && !e.painting) {
        // Cleared before Paint, because the entry may be gone when Paint returns; for the same
        // reason it is looked up again below.
        e.dirty = false;
        win16::Paint(hwnd, e);
    }
    auto it = win16::Entries().find(hwnd);
    return it == win16::Entries().end() ? nullptr : &it->second.surface;
}

BOOL Win16SaveWindowPng(HWND hwnd, LPCSTR hostPath) {
    const win16::Surface* s = Win16WindowSurface(hwnd);
    return s && hostPath && win16::WritePng(*s, hostPath) ? TRUE : FALSE;
}

win16::Surface Win16RenderBox(const Win16Box& box) {
    int w = box.frame.right - box.frame.left, h = box.frame.bottom - box.frame.top;
    win16::Surface s(std::max(w, 0), std::max(h, 0));
    win16::Canvas c(s, GetStockObject(SYSTEM_FONT));
    DWORD style = WS_POPUP | WS_CAPTION;
    win16::DrawNonClient(c, style, box.caption, 0, 0, w, h, GetSysColor(COLOR_WINDOW));
    POINT o = Win16ClientOffset(style);
    if (box.icon)
        win16::DrawBoxIcon(s, box.icon, o.x + win16::kBoxIconLeft, o.y + win16::kBoxIconTop);
    const RECT& t = box.textFrame;
    c.Text(box.text, o.x + t.left, o.y + t.top, o.x + t.right, o.y + t.bottom, DT_WORDBREAK);
    // A focus index beyond the last button falls back to the first, so a box with buttons shows
    // one as focused and default.
    size_t focus = box.focus < box.buttons.size() ? box.focus : 0;
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const RECT& r = box.buttons[i].frame;
        win16::DrawPushButton(c, o.x + r.left, o.y + r.top, o.x + r.right, o.y + r.bottom,
                              box.buttons[i].label, i == focus, i == focus);
    }
    return s;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    HDC dc = win16::PaintSurface(hwnd) ? win16::WindowDc(hwnd) : 0;
    if (ps) {
        ps->hdc = dc;
        // FALSE because Paint has already filled the background before it sends WM_PAINT.
        ps->fErase = FALSE;
        RECT r{};
        GetWindowRect(hwnd, &r);
        ps->rcPaint = RECT{0, 0, static_cast<int16_t>(r.right - r.left),
                           static_cast<int16_t>(r.bottom - r.top)};
    }
    return dc;
}

// Deletes the DC that BeginPaint stored, so it needs the same PAINTSTRUCT.
void EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) DeleteDC(ps->hdc);
}

// The rectangle and the erase flag are ignored: the whole picture is redrawn.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    if (!IsWindow(hwnd)) return FALSE;
    win16::Invalidate(hwnd);
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    if (IsWindowVisible(hwnd)) {
        // The picture is brought up to date before x11::Update is called. For a child this returns
        // null and paints nothing.
        Win16WindowSurface(hwnd);
        if (win16::TopOf(hwnd) == hwnd) win16::x11::Update(hwnd);
    }
    return TRUE;
}

HWND GetDesktopWindow() {
    return 0xFFF8; // never a window of the table, whose handles end below 0xFFF0
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    RECT r{};
    // Handled before the table lookup, which has no record of the desktop.
    if (hwnd == GetDesktopWindow()) {
        *rect = RECT{0, 0, static_cast<int16_t>(GetSystemMetrics(SM_CXSCREEN)),
                     static_cast<int16_t>(GetSystemMetrics(SM_CYSCREEN))};
        return TRUE;
    }
    win16::WindowRecord* w = win16::Windows().Find(hwnd);
    if (!w || !GetWindowRect(hwnd, &r)) return FALSE;
    // A captioned window of 200 x 120 has a client area of 200 - 2 = 198 by 120 - 20 - 1 = 99; a
    // window smaller than its borders gets 0, not a negative size.
    POINT o = Win16ClientOffset(w->style);
    *rect = RECT{0, 0, static_cast<int16_t>(std::max(r.right - r.left - 2 * o.x, 0)),
                 static_cast<int16_t>(std::max(r.bottom - r.top - o.y - o.x, 0))};
    return TRUE;
}
