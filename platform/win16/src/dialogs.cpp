// Modeless dialogs built from dialog resources, shown through the presenter.
#include "win16/dialogs.h"

#include <map>
#include <string>
#include <vector>

#include "win16/dialog.h"
#include "win16/kernel.h"
#include "win16/surface.h"
#include "win16/user.h"

namespace {

// Turns a dialog template from a program's resources into a window with child windows, and hands a
// snapshot of its caption, texts and buttons to the presenter. CreateDialog reads the whole
// template through Reader, creates the windows hidden, records them in the Dialogs map, sends
// WM_INITDIALOG and only then shows the result. DialogProc finds the program's procedure through
// that map and drops the entry on WM_DESTROY. SetDlgItemText presents the dialog again, since the
// box handed over earlier holds only copies of the texts.
constexpr const char* kDialogClass = "Win16Dialog";

struct Item {
    int16_t id;
    std::string className;
    HWND hwnd;
};

struct Dialog {
    DLGPROC proc = nullptr;
    std::string caption;
    std::vector<Item> items;
};

std::map<HWND, Dialog>& Dialogs() {
    static std::map<HWND, Dialog> d;
    return d;
}

// Bounds-checked cursor over little-endian bytes that it does not own. After a failed read the
// caller has to give up, since U32 may already have consumed its low half.
class Reader {
public:
    Reader(const BYTE* p, DWORD n) : p_(p), n_(n) {}
    bool I16(int16_t& v) {
        if (at_ + 2 > n_) return false;
        v = static_cast<int16_t>(p_[at_] | (p_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool U32(DWORD& v) {
        int16_t lo, hi;
        if (!I16(lo) || !I16(hi)) return false;
        // The low word comes first. Going through uint16_t prevents sign extension: a low word of
        // 0xFFFF is -1 as int16_t and would otherwise fill the high half with ones.
        v = static_cast<DWORD>(static_cast<uint16_t>(lo)) |
            (static_cast<DWORD>(static_cast<uint16_t>(hi)) << 16);
        return true;
    }
    bool Text(std::string& s) {
        // The terminating zero must lie inside the resource; text that runs to the end without one
        // fails and leaves the position unchanged.
        for (DWORD i = at_; i < n_; ++i)
            if (p_[i] == 0) {
                s.assign(reinterpret_cast<const char*>(p_ + at_), i - at_);
                at_ = i + 1;
                return true;
            }
        return false;
    }

private:
    const BYTE* p_;
    DWORD n_;
    DWORD at_ = 0;
};

LRESULT ItemProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = Dialogs().find(hwnd);
    // The procedure is copied out and the entry later erased by key, because proc may destroy the
    // window itself and so invalidate the iterator. Messages that arrive while CreateWindow is
    // still running find no entry and get default handling.
    DLGPROC proc = it == Dialogs().end() ? nullptr : it->second.proc;
    LRESULT r = proc ? proc(hwnd, msg, wParam, lParam) : 0;
    if (msg == WM_DESTROY) Dialogs().erase(hwnd);
    // A nonzero result means the procedure handled the message. A WM_CLOSE it leaves alone does
    // nothing, so the dialog stays until the program destroys it.
    if (r || msg == WM_INITDIALOG) return r;
    return msg == WM_CLOSE ? 0 : DefWindowProc(hwnd, msg, wParam, lParam);
}

void RegisterClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = DialogProc;
    wc.lpszClassName = kDialogClass;
    RegisterClass(&wc);
    wc.lpfnWndProc = ItemProc;
    for (const char* c : {"Static", "Button", "Edit"}) {
        wc.lpszClassName = c;
        RegisterClass(&wc);
    }
}

// Dialog units in the system font (6 by 12 pixels): 4 units across, 8 down a character.
int16_t X(int v) {
    // Division drops the fraction: 10 units give 15 pixels, 5 units give 7.
    return static_cast<int16_t>(v * 6 / 4);
}
int16_t Y(int v) {
    return static_cast<int16_t>(v * 12 / 8);
}

void Present(HWND dlg) {
    auto it = Dialogs().find(dlg);
    // Text set during WM_INITDIALOG stops here, as the dialog is still hidden; CreateDialog
    // presents it once afterwards.
    if (it == Dialogs().end() || !IsWindowVisible(dlg)) return;
    Win16Box box;
    box.kind = "modeless";
    box.caption = it->second.caption;
    GetWindowRect(dlg, &box.frame);
    for (auto& item : it->second.items) {
        char text[256];
        GetWindowText(item.hwnd, text, sizeof text);
        RECT r{};
        GetWindowRect(item.hwnd, &r);
        if (lstrcmpi(item.className.c_str(), "button") == 0) {
            box.buttons.push_back(Win16BoxButton{text, item.id, r});
        } else {
            // Every item that is not a button adds its text as a line, in template order.
            box.text += (box.text.empty() ? "" : "\n") + std::string(text);
        }
    }
    Win16ShowModeless(box);
}

} // namespace

HWND CreateDialog(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc) {
    HANDLE res = FindResource(inst, name, MAKEINTRESOURCE(RT_DIALOG));
    const BYTE* data = res ? LockResource(inst, res) : nullptr;
    if (!data) return 0;
    Reader r(data, SizeofResource(inst, res));
    DWORD style;
    int16_t x, y, cx, cy, points, count;
    std::string font, caption;
    // A negative count is refused before it becomes a size_t, where it would turn into a huge
    // allocation.
    if (!r.U32(style) || !r.I16(x) || !r.I16(y) || !r.I16(cx) || !r.I16(cy) || !r.I16(points) ||
        !r.Text(font) || !r.Text(caption) || !r.I16(count) || count < 0)
        return 0;
    struct Spec {
        int16_t id, x, y, cx, cy;
        DWORD style;
        std::string className, text;
    };
    std::vector<Spec> specs(static_cast<size_t>(count));
    // All items are read before any window exists, so a truncated template leaves nothing to undo.
    for (auto& s : specs)
        if (!r.I16(s.id) || !r.I16(s.x) || !r.I16(s.y) || !r.I16(s.cx) || !r.I16(s.cy) ||
            !r.U32(s.style) || !r.Text(s.className) || !r.Text(s.text))
            return 0;
    RegisterClasses();
    // The template gives the client area; the frame and caption come around it.
    POINT o = Win16ClientOffset(style);
    // WS_VISIBLE is held back until the items exist and WM_INITDIALOG has run. The border o.x is
    // added on both sides and at the bottom, o.y at the top.
    HWND dlg =
        CreateWindow(kDialogClass, caption.c_str(), style & ~static_cast<DWORD>(WS_VISIBLE), X(x),
                     Y(y), X(cx) + 2 * o.x, Y(cy) + o.y + o.x, owner, 0, inst, nullptr);
    if (!dlg) return 0;
    Dialog& d = Dialogs()[dlg];
    d.proc = proc;
    d.caption = caption;
    for (auto& s : specs) {
        // Items are visible children, as resource compilers make them.
        HWND h = CreateWindow(s.className.c_str(), s.text.c_str(), s.style | WS_CHILD | WS_VISIBLE,
                              X(s.x), Y(s.y), X(s.cx), Y(s.cy), dlg, static_cast<HMENU>(s.id), inst,
                              nullptr);
        if (!h) {
            DestroyWindow(dlg);
            return 0;
        }
        Dialogs()[dlg].items.push_back(Item{s.id, s.className, h});
    }
    SendMessage(dlg, WM_INITDIALOG, 0, 0);
    if (style & WS_VISIBLE && IsWindow(dlg)) {
        ShowWindow(dlg, SW_SHOW);
        Present(dlg);
    }
    // The procedure may have destroyed the dialog during WM_INITDIALOG; the caller then gets 0
    // instead of a dead handle.
    return IsWindow(dlg) ? dlg : 0;
}

HWND GetDlgItem(HWND dlg, int id) {
    auto it = Dialogs().find(dlg);
    if (it == Dialogs().end()) return 0;
    for (auto& item : it->second.items)
        if (item.id == id) return item.hwnd;
    return 0;
}

void SetDlgItemText(HWND dlg, int id, LPCSTR text) {
    HWND h = GetDlgItem(dlg, id);
    if (!h) return;
    SetWindowText(h, text);
    Present(dlg);
}

int GetDlgItemText(HWND dlg, int id, LPSTR buf, int size) {
    HWND h = GetDlgItem(dlg, id);
    if (!h) {
        // A missing item yields an empty string, so the caller does not read stale buffer
        // contents.
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return GetWindowText(h, buf, size);
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    return proc;
}

void FreeProcInstance(FARPROC) {}
