// The "Edit" control: its text in lines without word wrap, scrolled by its first visible line
// and column with the keys, its scroll bars and EM_LINESCROLL; read-only when asked.
#include "edit.h"

#include <algorithm>
#include <map>

#include "paint.h"
#include "win16/controls.h"
#include "win16/gdi.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

// Runs an edit control whose shown text is the window's title, cut into lines and scrolled by
// whole lines and columns. EditProc turns keys, mouse presses and scroll messages into calls of
// OnScroll, which works out a target position and hands it to ScrollTo to be clamped, stored and
// repainted. The per-window state is made on WM_CREATE and erased on WM_DESTROY; without it
// EditLayoutOf fails and scrolling does nothing. Geometry is not stored: EditLayoutOf derives it
// anew from the window record, the font and this state. The key table at the end supplies the Ctrl
// state.
struct EditState {
    int firstLine = 0;
    int firstColumn = 0;
    bool readOnly = false;
    DWORD limit = 30000;
    int dragBar = -1;   // SB_VERT or SB_HORZ while its thumb is dragged
    int dragOffset = 0; // from the thumb's start to the pointer
};

// A function-local static, built on first use, so it does not depend on the order in which globals
// are constructed.
std::map<HWND, EditState>& Edits() {
    static std::map<HWND, EditState> e;
    return e;
}

// Measures through a temporary memory DC, so no window is needed. The font is a stock object and
// is not deleted with the DC.
TEXTMETRIC SystemMetrics() {
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    DeleteDC(dc);
    return tm;
}

RECT Rect(int l, int t, int r, int b) {
    return RECT{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                static_cast<int16_t>(b)};
}

// Right and bottom edges are exclusive, so adjoining rectangles never both claim a point and an
// empty one contains none.
bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Scrolls to (line, column), kept inside the text; repainted when it moved.
void ScrollTo(HWND hwnd, int line, int column) {
    EditLayout l;
    if (!EditLayoutOf(hwnd, l)) return;
    EditState& s = Edits()[hwnd];
    line = std::clamp(line, 0, l.maxLine);
    column = std::clamp(column, 0, l.maxColumn);
    // Compares with the layout's clamped position, which is what is on screen; the stored one may
    // lie beyond the end after the text has shrunk.
    if (line == l.firstLine && column == l.firstColumn) return;
    s.firstLine = line;
    s.firstColumn = column;
    Invalidate(hwnd);
}

// A scroll code applied to one bar.
void OnScroll(HWND hwnd, int bar, WPARAM code, int thumb) {
    EditLayout l;
    if (!EditLayoutOf(hwnd, l)) return;
    bool vertical = bar == SB_VERT;
    int pos = vertical ? l.firstLine : l.firstColumn;
    int max = vertical ? l.maxLine : l.maxColumn;
    // A page is one less than what is shown, so one old line stays in view: 10 shown lines move by
    // 9. The floor of 1 keeps paging alive in a control one line high.
    int page = std::max(vertical ? l.shownLines - 1 : l.shownColumns - 1, 1);
    switch (code) {
    case SB_LINEUP:
        // May leave the range here, as -1 does at the top; ScrollTo clamps it.
        --pos;
        break;
    case SB_LINEDOWN:
        ++pos;
        break;
    case SB_PAGEUP:
        pos -= page;
        break;
    case SB_PAGEDOWN:
        pos += page;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        pos = thumb;
        break;
    case SB_TOP:
        pos = 0;
        break;
    case SB_BOTTOM:
        pos = max;
        break;
    default:
        return;
    }
    if (vertical)
        ScrollTo(hwnd, pos, l.firstColumn);
    else
        ScrollTo(hwnd, l.firstLine, pos);
}

void OnKey(HWND hwnd, WPARAM key) {
    bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    switch (key) {
    case VK_UP:
        OnScroll(hwnd, SB_VERT, SB_LINEUP, 0);
        break;
    case VK_DOWN:
        OnScroll(hwnd, SB_VERT, SB_LINEDOWN, 0);
        break;
    case VK_PRIOR:
        OnScroll(hwnd, SB_VERT, SB_PAGEUP, 0);
        break;
    case VK_NEXT:
        OnScroll(hwnd, SB_VERT, SB_PAGEDOWN, 0);
        break;
    case VK_LEFT:
        OnScroll(hwnd, SB_HORZ, SB_LINEUP, 0);
        break;
    case VK_RIGHT:
        OnScroll(hwnd, SB_HORZ, SB_LINEDOWN, 0);
        break;
    case VK_HOME:
        if (control) OnScroll(hwnd, SB_VERT, SB_TOP, 0);
        OnScroll(hwnd, SB_HORZ, SB_TOP, 0);
        break;
    case VK_END:
        if (control) {
            // The end of the text: its last line, from its first column.
            OnScroll(hwnd, SB_VERT, SB_BOTTOM, 0);
            OnScroll(hwnd, SB_HORZ, SB_TOP, 0);
        } else {
            OnScroll(hwnd, SB_HORZ, SB_BOTTOM, 0);
        }
        break;
    default:
        break;
    }
}

// The position the thumb of a bar stands for when its start is at offset along the track.
int ThumbPosition(const RECT& bar, bool vertical, int max, int start) {
    // The inverse of ScrollThumb; the two must change together, or a dragged thumb drifts from the
    // pointer.
    int track = (vertical ? bar.bottom - bar.top : bar.right - bar.left) - 2 * kScrollBar;
    int thumbStart = 0, length = 0;
    // Position 0 will do, since just the length is wanted and it does not depend on the position.
    ScrollThumb(bar, vertical, 0, max, thumbStart, length);
    int room = track - length;
    if (room <= 0 || max <= 0) return 0;
    int at = start - ((vertical ? bar.top : bar.left) + kScrollBar);
    // Rounds to nearest because ScrollThumb rounds down. With room 83 and max 10, position 5 is
    // drawn at offset 41; (410 + 41) / 83 gives 5 again, where plain division would give 4.
    return std::clamp((at * max + room / 2) / room, 0, max);
}

// The arrows at both ends are tested before the thumb, and what is left of the track pages towards
// the pointer. Without a thumb (length 0) the track ignores the press.
void OnButtonDown(HWND hwnd, int x, int y) {
    EditLayout l;
    if (!EditLayoutOf(hwnd, l)) return;
    for (int bar : {SB_VERT, SB_HORZ}) {
        bool vertical = bar == SB_VERT;
        const RECT& r = vertical ? l.vbar : l.hbar;
        if (!Inside(r, x, y)) continue;
        int along = vertical ? y : x, from = vertical ? r.top : r.left;
        int to = vertical ? r.bottom : r.right;
        int pos = vertical ? l.firstLine : l.firstColumn;
        int max = vertical ? l.maxLine : l.maxColumn;
        int start = 0, length = 0;
        ScrollThumb(r, vertical, pos, max, start, length);
        if (along < from + kScrollBar) {
            OnScroll(hwnd, bar, SB_LINEUP, 0);
        } else if (along >= to - kScrollBar) {
            OnScroll(hwnd, bar, SB_LINEDOWN, 0);
        } else if (length > 0 && along >= start && along < start + length) {
            EditState& s = Edits()[hwnd];
            s.dragBar = bar;
            // Remembers where the thumb was gripped, so that it does not jump to put its start
            // under the pointer.
            s.dragOffset = along - start;
        } else if (length > 0) {
            OnScroll(hwnd, bar, along < start ? SB_PAGEUP : SB_PAGEDOWN, 0);
        }
        return;
    }
}

// Called for all mouse moves and releases; does nothing unless a press on a thumb has set dragBar.
void OnDrag(HWND hwnd, int x, int y, bool end) {
    EditState& s = Edits()[hwnd];
    if (s.dragBar < 0) return;
    EditLayout l;
    if (!EditLayoutOf(hwnd, l)) return;
    bool vertical = s.dragBar == SB_VERT;
    int along = vertical ? y : x;
    int max = vertical ? l.maxLine : l.maxColumn;
    int pos = ThumbPosition(vertical ? l.vbar : l.hbar, vertical, max, along - s.dragOffset);
    // Settled before the message is sent: s refers into the map, and its entry goes if handling
    // the message destroys the window.
    if (end) s.dragBar = -1;
    // Sent as a message, so dragging takes the same path through the window procedure as a scroll
    // request from elsewhere. The code travels in wParam, the position in the low word of lParam.
    SendMessage(hwnd, vertical ? WM_VSCROLL : WM_HSCROLL, end ? SB_THUMBPOSITION : SB_THUMBTRACK,
                MAKELONG(static_cast<WORD>(pos), 0));
}

// Restores the sign of a packed word: 0xFFFF becomes -1, as for a pointer dragged left of the
// control.
int16_t Signed(WORD w) {
    return static_cast<int16_t>(w);
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        Edits()[hwnd] = EditState{};
        return 0;
    case WM_DESTROY:
        Edits().erase(hwnd);
        return 0;
    case EM_LIMITTEXT:
        // Zero restores the default limit.
        Edits()[hwnd].limit = wParam ? static_cast<DWORD>(wParam) : 30000;
        return 0;
    case EM_SETREADONLY:
        Edits()[hwnd].readOnly = wParam != 0;
        return 1;
    case EM_GETFIRSTVISIBLELINE:
    case EM_GETLINECOUNT: {
        EditLayout l;
        if (!EditLayoutOf(hwnd, l)) return 0;
        return msg == EM_GETLINECOUNT ? l.lines : l.firstLine;
    }
    case EM_LINESCROLL: {
        EditLayout l;
        if (!EditLayoutOf(hwnd, l)) return 0;
        // Lines are in the low word, columns in the high one, both relative and signed: 0x0000FFFF
        // scrolls one line up.
        ScrollTo(hwnd, l.firstLine + Signed(LOWORD(static_cast<DWORD>(lParam))),
                 l.firstColumn + Signed(HIWORD(static_cast<DWORD>(lParam))));
        return 1;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        OnScroll(hwnd, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, wParam,
                 LOWORD(static_cast<DWORD>(lParam)));
        return 0;
    case WM_KEYDOWN:
        OnKey(hwnd, wParam);
        return 0;
    case WM_CHAR:
        return 0; // no typing reaches the text
    case WM_LBUTTONDOWN:
        OnButtonDown(hwnd, Signed(LOWORD(static_cast<DWORD>(lParam))),
                     Signed(HIWORD(static_cast<DWORD>(lParam))));
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        OnDrag(hwnd, Signed(LOWORD(static_cast<DWORD>(lParam))),
               Signed(HIWORD(static_cast<DWORD>(lParam))), msg == WM_LBUTTONUP);
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// The class is there before any program or dialog makes an edit control.
struct Registrar {
    // Runs while g_registrar is constructed, during static initialisation.
    Registrar() {
        WNDCLASS wc{};
        wc.lpfnWndProc = EditProc;
        wc.lpszClassName = "Edit";
        RegisterClass(&wc);
    }
} g_registrar;

// Indexed by virtual key; holds 0 or 0x8000, which is negative as int16_t, so a sign test and a
// mask of the high bit agree.
int16_t g_keys[256];

} // namespace

// There is at least one line, even for empty text, and a final LF opens an empty last one:
// "a\r\nb\n" gives "a", "b" and "". A CR that does not precede an LF stays in its line.
std::vector<std::string> EditLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text)
        if (c == '\n') {
            if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    return lines;
}

// Since it is computed on each call, a new size or title counts at once. The first line and column
// are clamped in the result without changing the stored state; out is untouched on failure.
bool EditLayoutOf(HWND hwnd, EditLayout& out) {
    WindowRecord* w = Windows().Find(hwnd);
    auto it = Edits().find(hwnd);
    if (!w || !w->proc || it == Edits().end()) return false;
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    int b = (w->style & WS_BORDER) ? 1 : 0;
    bool v = (w->style & WS_VSCROLL) != 0, h = (w->style & WS_HSCROLL) != 0;
    // With width 200, a border and a vertical bar, right is 200 - 1 - 17 = 182: text spans 1 to
    // 182, the bar 182 to 199. The corner between two bars belongs to neither.
    int right = width - b - (v ? kScrollBar : 0), bottom = height - b - (h ? kScrollBar : 0);
    EditLayout l;
    l.text = Rect(b, b, std::max(right, b), std::max(bottom, b));
    l.vbar = v ? Rect(right, b, width - b, bottom) : RECT{};
    l.hbar = h ? Rect(b, bottom, right, height - b) : RECT{};
    TEXTMETRIC tm = SystemMetrics();
    // At least 1, as both metrics are divisors below.
    l.lineHeight = std::max<int>(tm.tmHeight, 1);
    l.charWidth = std::max<int>(tm.tmAveCharWidth, 1);
    std::vector<std::string> lines = EditLines(w->title);
    l.lines = static_cast<int>(lines.size());
    for (const std::string& s : lines)
        l.longest = std::max(l.longest, static_cast<int>(s.size()));
    // The text starts 2 pixels below the top and 3 right of the left edge.
    l.shownLines = std::max((l.text.bottom - l.text.top - 2) / l.lineHeight, 1);
    // Partly visible columns do not count.
    l.shownColumns = std::max((l.text.right - l.text.left - 3) / l.charWidth, 1);
    l.maxLine = std::max(l.lines - l.shownLines, 0);
    // The extra 1 lets the view go one column past the longest line: 50 characters with 30 shown
    // give 21.
    l.maxColumn = std::max(l.longest - l.shownColumns + 1, 0);
    l.firstLine = std::clamp(it->second.firstLine, 0, l.maxLine);
    l.firstColumn = std::clamp(it->second.firstColumn, 0, l.maxColumn);
    out = l;
    return true;
}

// The thumb has a fixed length, whatever share of the text is visible; length 0 tells callers
// there is none.
void ScrollThumb(const RECT& bar, bool vertical, int pos, int max, int& start, int& length) {
    int from = (vertical ? bar.top : bar.left) + kScrollBar;
    int track = (vertical ? bar.bottom - bar.top : bar.right - bar.left) - 2 * kScrollBar;
    start = from;
    length = 0;
    if (max <= 0 || track < kScrollBar) return; // nothing to scroll: no thumb
    length = kScrollBar;
    // For a bar from 0 to 134 the track is 100 and the thumb 17; position 5 of 10 starts at 17 +
    // 83 * 5 / 10 = 58. At max the thumb touches the far arrow.
    start = from + (track - length) * std::clamp(pos, 0, max) / max;
}

} // namespace win16

// Answers for edit controls alone; another window gives 0. A bar other than SB_VERT counts as
// horizontal.
int GetScrollPos(HWND hwnd, int bar) {
    win16::EditLayout l;
    if (!win16::EditLayoutOf(hwnd, l)) return 0;
    return bar == SB_VERT ? l.firstLine : l.firstColumn;
}

// Either pointer may be null; a window that is no edit control gets the range 0 to 0.
void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    win16::EditLayout l;
    bool edit = win16::EditLayoutOf(hwnd, l);
    if (minPos) *minPos = 0;
    if (maxPos) *maxPos = !edit ? 0 : bar == SB_VERT ? l.maxLine : l.maxColumn;
}

int16_t GetKeyState(int virtualKey) {
    return virtualKey >= 0 && virtualKey < 256 ? win16::g_keys[virtualKey] : 0;
}

// Fills the table GetKeyState reads; codes outside 0 to 255 are ignored.
void Win16SetKeyState(int virtualKey, bool down) {
    if (virtualKey >= 0 && virtualKey < 256)
        win16::g_keys[virtualKey] = down ? static_cast<int16_t>(0x8000) : 0;
}
