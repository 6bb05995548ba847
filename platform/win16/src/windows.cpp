// Window classes and windows of one process, kept in the window table.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "loopinternal.h"
#include "text.h"
#include "win16/handletable.h"
#include "win16/loop.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

class LocalWindowTable : public WindowTable {
public:
    HWND Add(WindowRecord record) override { return table_.Add(std::move(record)); }
    WindowRecord* Find(HWND hwnd) override { return table_.Find(hwnd); }
    bool Remove(HWND hwnd) override { return table_.Remove(hwnd); }
    std::vector<HWND> Children(HWND parent) override {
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

struct Classes {
    std::map<std::string, WNDCLASS> byKey;         // by lower-case name
    std::map<std::string, std::string> spellings; // lower-case name -> spelling
};

Classes& C() {
    static Classes c;
    return c;
}

} // namespace

WindowTable& Windows() {
    static LocalWindowTable local;
    WindowTable* t = Current();
    return t ? *t : local;
}

void SetWindowTable(WindowTable* table) {
    Current() = table;
}

} // namespace win16

using win16::Windows;
using win16::WindowRecord;

namespace {
WindowRecord* Find(HWND h) {
    return Windows().Find(h);
}
} // namespace

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::string key = win16::ToLower(wc->lpszClassName);
    auto& c = win16::C();
    if (c.byKey.count(key)) return 0;
    c.byKey[key] = *wc;
    c.spellings[key] = wc->lpszClassName;
    return static_cast<ATOM>(0xC000 + c.byKey.size());
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    return win16::C().byKey.erase(win16::ToLower(className)) ? TRUE : FALSE;
}

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU, HINSTANCE inst, LPVOID param) {
    if (!className) return 0;
    auto& c = win16::C();
    auto it = c.byKey.find(win16::ToLower(className));
    if (it == c.byKey.end()) return 0;
    if (parent && !Find(parent)) return 0;
    WindowRecord w;
    w.className = c.spellings[it->first];
    w.title = title ? title : "";
    w.style = style;
    w.parent = parent;
    w.proc = it->second.lpfnWndProc;
    auto clip = [](int v) { return static_cast<int16_t>(v == CW_USEDEFAULT ? 0 : v); };
    w.rect = {clip(x), clip(y),
              static_cast<int16_t>(clip(x) + (width == CW_USEDEFAULT ? 640 : width)),
              static_cast<int16_t>(clip(y) + (height == CW_USEDEFAULT ? 480 : height))};
    w.visible = (style & WS_VISIBLE) != 0;
    w.enabled = (style & WS_DISABLED) == 0;
    w.createParam = param;
    w.inst = inst;
    HWND h = Windows().Add(std::move(w));
    if (!h) return 0;
    if (SendMessage(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return 0;
    }
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : Windows().Children(hwnd))
        DestroyWindow(c);
    win16::RemoveTimersOf(hwnd);
    Windows().Remove(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible;
    w->visible = cmdShow != SW_HIDE;
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    WindowRecord* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL wasDisabled = !w->enabled;
    if (w->enabled != (enable != 0)) {
        w->enabled = enable != 0;
        SendMessage(hwnd, WM_ENABLE, static_cast<WPARAM>(enable ? 1 : 0), 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    WindowRecord* w = Find(hwnd);
    return w ? w->parent : 0;
}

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

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (WindowRecord* w = Find(hwnd)) w->title = text ? text : "";
}

namespace {
// Copies text into a caller's buffer of size bytes, cut to fit; returns the count copied.
int CopyOut(const std::string& text, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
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

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = Find(hwnd);
    if (!w || !w->proc) return 0;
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

int lstrcmpi(LPCSTR a, LPCSTR b) {
    for (;; ++a, ++b) {
        int x = std::tolower(static_cast<unsigned char>(*a));
        int y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}
