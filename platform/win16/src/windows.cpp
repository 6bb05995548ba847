// Window classes and windows of one process, kept in the window table.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "desktop.h"
#include "loopinternal.h"
#include "paint.h"
#include "text.h"
#include "win16/handletable.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"
#include "windowtable.h"
#include "x11.h"

namespace win16 {
namespace {

// Keeps the window classes and windows of the process and carries out USER's window calls on them.
// A call finds its record through the table in use. A record without a window procedure belongs to
// another process: calls that need its owner go out through Ask, and the owner answers in
// AnswerRemote by running the same public functions on its own record. Messages are sent while the
// record is in the table, so a window is entered before WM_CREATE and removed after WM_DESTROY.
// Classes are found by lower-case name, and a window copies its procedure from its class when it
// is created.
class LocalWindowTable : public WindowTable {
public:
    HWND Add(WindowRecord record) override { return table_.Add(std::move(record)); }
    WindowRecord* Find(HWND hwnd) override { return table_.Find(hwnd); }
    bool Remove(HWND hwnd) override { return table_.Remove(hwnd); }
    std::vector<HWND> Children(HWND parent) override {
        // The handles are copied out, so a caller such as DestroyWindow may remove windows while
        // it walks the list.
        std::vector<HWND> out;
        for (auto& [h, w] : table_)
            if (w.parent == parent) out.push_back(h);
        return out;
    }
    bool Post(const MSG& msg) override { return table_.Find(msg.hwnd) && QueueAppend(msg); }

private:
    HandleTable<WindowRecord> table_{0x0100, 0xFFF0};
};

WindowTable*& Current() {
    static WindowTable* current = nullptr;
    return current;
}

// The three maps share one key, the lower-case class name, so a lookup in one serves for the
// others.
struct Classes {
    std::map<std::string, WNDCLASS> byKey;          // by lower-case name
    std::map<std::string, std::string> spellings;   // lower-case name -> spelling
    std::map<std::string, std::vector<BYTE>> extra; // class extra bytes
};

Classes& C() {
    static Classes c;
    return c;
}

} // namespace

// Picks the table on the first call and follows Current from then on; null there means the local
// table. joined is set before DesktopWindows runs, so a nested call from there would get the local
// table instead of recursing.
WindowTable& Windows() {
    static LocalWindowTable local;
    static bool joined = false;
    if (!joined) {
        joined = true; // the desktop's table, unless its directory is refused
        if (!Current()) Current() = DesktopWindows();
    }
    WindowTable* t = Current();
    return t ? *t : local;
}

void SetWindowTable(WindowTable* table) {
    Current() = table;
}

// Goes by class name among this process's classes; 0 when the window or the class is not found.
HGDIOBJ ClassBackground(HWND hwnd) {
    WindowRecord* w = Windows().Find(hwnd);
    if (!w) return 0;
    auto it = C().byKey.find(ToLower(w->className));
    return it == C().byKey.end() ? 0 : it->second.hbrBackground;
}

} // namespace win16

using win16::WindowRecord;
using win16::Windows;

namespace {
WindowRecord* Find(HWND h) {
    return Windows().Find(h);
}

// A window of another process: its owner is asked instead.
bool Remote(const WindowRecord* w) {
    return w && !w->proc;
}

using Op = win16::WindowTable::Remote;

// The extra bytes of the window's class; null when the window or its class is gone.
std::vector<BYTE>* ClassExtra(const WindowRecord* w) {
    auto& c = win16::C();
    std::string key = win16::ToLower(w->className);
    auto it = c.extra.find(key);
    return it == c.extra.end() ? nullptr : &it->second;
}

// Reads or writes one word of the class extra bytes and returns the old value either way. remote
// marks a request that came from another process through AnswerRemote.
LRESULT ClassWord(HWND hwnd, int offset, bool set, WORD value, bool remote) {
    WindowRecord* w = Find(hwnd);
    if (!w) return 0;
    if (Remote(w))
        return Windows().Ask(hwnd, set ? Op::SetClassWord : Op::GetClassWord, 0,
                             static_cast<WPARAM>(offset), value);
    std::vector<BYTE>* extra = ClassExtra(w);
    // The word needs two bytes: with 4 extra bytes, offset 2 passes and offset 3 fails, as 3 + 2 >
    // 4. Negative offsets are refused first, because -1 as a size_t plus 2 would wrap to 1 and
    // pass.
    if (!extra || offset < 0 || static_cast<size_t>(offset) + 2 > extra->size()) return 0;
    // Other processes reach the extra bytes of CS_GLOBALCLASS classes only.
    if (remote) {
        auto it = win16::C().byKey.find(win16::ToLower(w->className));
        if (it == win16::C().byKey.end() || !(it->second.style & CS_GLOBALCLASS)) return 0;
    }
    BYTE* p = extra->data() + offset;
    // Low byte first whatever the host's order: bytes 0x34, 0x12 give 0x1234.
    WORD old = static_cast<WORD>(p[0] | (p[1] << 8));
    if (set) {
        p[0] = static_cast<BYTE>(value);
        p[1] = static_cast<BYTE>(value >> 8);
    }
    return old;
}
} // namespace

// The functions called here find a record with a procedure, so they act on it directly and do not
// ask again.
LRESULT win16::AnswerRemote(HWND hwnd, WindowTable::Remote op, UINT msg, WPARAM wParam,
                            LPARAM lParam) {
    switch (op) {
    case Op::Send:
        return SendMessage(hwnd, msg, wParam, lParam);
    case Op::Enable:
        return EnableWindow(hwnd, static_cast<BOOL>(wParam));
    case Op::IsEnabled:
        return IsWindowEnabled(hwnd);
    case Op::Destroy:
        return DestroyWindow(hwnd);
    case Op::GetClassWord:
        // Going back through int16_t keeps a negative offset negative: 0xFFFF becomes -1, which
        // ClassWord refuses.
        return ClassWord(hwnd, static_cast<int16_t>(wParam), false, 0, true);
    case Op::SetClassWord:
        return ClassWord(hwnd, static_cast<int16_t>(wParam), true, static_cast<WORD>(lParam), true);
    }
    return 0;
}

WORD GetClassWord(HWND hwnd, int offset) {
    return static_cast<WORD>(ClassWord(hwnd, offset, false, 0, false));
}

WORD SetClassWord(HWND hwnd, int offset, WORD value) {
    return static_cast<WORD>(ClassWord(hwnd, offset, true, value, false));
}

HTASK GetWindowTask(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    if (!w) return 0;
    if (Remote(w)) return Windows().TaskOf(hwnd);
    return GetCurrentTask();
}

// Fails with 0 when the name is taken in any letter case. The structure is copied with its
// pointers, so the name is also kept as a string of its own.
ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::string key = win16::ToLower(wc->lpszClassName);
    auto& c = win16::C();
    if (c.byKey.count(key)) return 0;
    c.byKey[key] = *wc;
    c.spellings[key] = wc->lpszClassName;
    // A negative count is taken as 0; the bytes start out zero.
    c.extra[key].assign(static_cast<size_t>(std::max<int16_t>(wc->cbClsExtra, 0)), 0);
    return static_cast<ATOM>(0xC000 + c.byKey.size());
}

// Windows of the class go on working, since each record holds its own copy of the procedure.
BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    return win16::C().byKey.erase(win16::ToLower(className)) ? TRUE : FALSE;
}

// Returns 0 for an unknown class, a parent that does not exist, a full table or a WM_CREATE
// answered with -1.
HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    if (!className) return 0;
    auto& c = win16::C();
    auto it = c.byKey.find(win16::ToLower(className));
    if (it == c.byKey.end()) return 0;
    if (parent && !Find(parent)) return 0;
    WindowRecord w;
    // The spelling given at registration, not the caller's, is what GetClassName reports.
    w.className = c.spellings[it->first];
    w.title = title ? title : "";
    w.style = style;
    w.parent = parent;
    w.proc = it->second.lpfnWndProc;
    // CW_USEDEFAULT becomes position 0 and size 640 by 480. The record holds corners, so x 10 and
    // width 100 give right 110.
    auto clip = [](int v) { return static_cast<int16_t>(v == CW_USEDEFAULT ? 0 : v); };
    w.rect = {clip(x), clip(y),
              static_cast<int16_t>(clip(x) + (width == CW_USEDEFAULT ? 640 : width)),
              static_cast<int16_t>(clip(y) + (height == CW_USEDEFAULT ? 480 : height))};
    w.visible = (style & WS_VISIBLE) != 0;
    w.enabled = (style & WS_DISABLED) == 0;
    w.createParam = param;
    w.inst = inst;
    // For a child the menu argument is its item id; through int16_t, 0xFFFF becomes -1.
    w.id = (style & WS_CHILD) ? static_cast<int16_t>(menu) : 0;
    HWND h = Windows().Add(std::move(w));
    if (!h) return 0;
    if (parent) win16::Invalidate(parent);
    // The handle must already be in the table, or SendMessage would not find the window. The
    // creation parameter is not in lParam: the procedure gets it with GetWindowCreateParam.
    if (SendMessage(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return 0;
    }
    return h;
}

// Destroys the window and everything below it, parents hearing WM_DESTROY before their children.
BOOL DestroyWindow(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    if (Remote(w)) return Windows().Ask(hwnd, Op::Destroy, 0, 0, 0) ? TRUE : FALSE;
    // Read now, because the record is gone by the time the parent is invalidated.
    HWND parent = w->parent;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Listed after WM_DESTROY, so children the handler destroyed or created are accounted for.
    for (HWND c : Windows().Children(hwnd))
        DestroyWindow(c);
    win16::RemoveTimersOf(hwnd);
    win16::ForgetSurface(hwnd);
    Windows().Remove(hwnd);
    if (parent) win16::Invalidate(parent);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) ? TRUE : FALSE;
}

// Returns the earlier visibility, not success.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible;
    w->visible = cmdShow != SW_HIDE;
    // Its top-level window is painted again: its parent's for a child, itself for a pop-up, owned
    // or not.
    if (!Remote(w) && was != w->visible) {
        win16::Invalidate(hwnd);
        // A top-level window is on the display (or off it) when ShowWindow returns.
        if (!(w->style & WS_CHILD)) win16::x11::Update(hwnd);
    }
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    if (Remote(w))
        return Windows().Ask(hwnd, Op::Enable, 0, static_cast<WPARAM>(enable ? 1 : 0), 0) ? TRUE
                                                                                          : FALSE;
    BOOL wasDisabled = !w->enabled;
    // WM_ENABLE goes out on a real change only, after the record has the new state, so the handler
    // sees it.
    if (w->enabled != (enable != 0)) {
        w->enabled = enable != 0;
        ++w->enableChanges;
        SendMessage(hwnd, WM_ENABLE, static_cast<WPARAM>(enable ? 1 : 0), 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    // Remote is false for a null record, which then falls through to FALSE.
    if (Remote(w)) return Windows().Ask(hwnd, Op::IsEnabled, 0, 0, 0) ? TRUE : FALSE;
    return w && w->enabled ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w ? w->parent : 0;
}

// Takes the first match in handle order among the top-level windows. A null argument matches
// anything; the class ignores case, the title does not.
HWND FindWindow(LPCSTR className, LPCSTR title) {
    for (HWND h : Windows().Children(0)) {
        WindowRecord* w = Find(h);
        if (!w) continue;
        if (className && !win16::IEquals(className, w->className)) continue;
        if (title && w->title != title) continue;
        return h;
    }
    return 0;
}

// Null text clears the title. Windows of other processes are left as they are.
void SetWindowText(HWND hwnd, LPCSTR text) {
    WindowRecord* w = Find(hwnd);
    if (!w || Remote(w)) return;
    w->title = text ? text : "";
    win16::Invalidate(hwnd);
    if (!w->parent) Windows().Changed(hwnd);
}

namespace {
// Copies text into a caller's buffer of size bytes, cut to fit; returns the count copied.
int CopyOut(const std::string& text, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    // One byte is kept for the terminator: "Button" into 4 bytes gives "But" and returns 3.
    int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(buf, text.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}
} // namespace

int GetWindowText(HWND hwnd, LPSTR buf, int size) {
    WindowRecord* w = Find(hwnd);
    return w ? CopyOut(w->title, buf, size) : 0;
}

int GetClassName(HWND hwnd, LPSTR buf, int size) {
    WindowRecord* w = Find(hwnd);
    return w ? CopyOut(w->className, buf, size) : 0;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    // The desktop's handle is answered before the table is searched.
    if (rect && hwnd == GetDesktopWindow()) return GetClientRect(hwnd, rect);
    WindowRecord* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    w->rect = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + width),
               static_cast<int16_t>(y + height)};
    if (!Remote(w)) win16::Invalidate(hwnd);
    return TRUE;
}

void SetWindowData(HWND hwnd, void* data) {
    if (WindowRecord* w = Find(hwnd)) w->data = data;
}

void* GetWindowData(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w ? w->data : nullptr;
}

LPVOID GetWindowCreateParam(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w ? w->createParam : nullptr;
}

// Runs the procedure at once, past the queue. The handler may destroy the window, so callers must
// not rely on a record found before the call.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = Find(hwnd);
    if (!w) return 0;
    if (Remote(w)) return Windows().Ask(hwnd, Op::Send, msg, wParam, lParam);
    return w->proc(hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

// Returns the difference of the first lower-cased characters that differ: "ab" against "AC" gives
// -1. The unsigned casts matter because tolower is undefined for negative characters.
int lstrcmpi(LPCSTR a, LPCSTR b) {
    for (;; ++a, ++b) {
        int x = std::tolower(static_cast<unsigned char>(*a));
        int y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}
