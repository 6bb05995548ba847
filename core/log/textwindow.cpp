/*
 * Keeps the log's text in a buffer and shows it in a read-only edit control. Text arrives in two
 * steps: Append changes only the buffer, and ShowBuffer copies all of it into the control.
 * CreateView stores the object in the window's data, where Procedure finds it again to handle
 * closing and destruction. Either the object or its window may end first, and window_ is zeroed
 * before the other is taken down so that neither is destroyed twice. The functions by ordinal wrap
 * the methods and accept a null object.
 */
#include "core/log/textwindow.h"

#include <new>

#include "win16/controls.h"
#include "win16/gdi.h"
#include "win16/user.h"

DEFINE_CLASS_IDENTITY(yTextWindow, yObject)

namespace {

constexpr const char* kClass = "yTextWindow";

void RegisterClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = &yTextWindow::Procedure;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = kClass;
    RegisterClass(&wc);
}

} // namespace

yTextWindow::yTextWindow(cApplication* supervisor, yTextWindow** owner)
    : supervisor_(supervisor), owner_(owner) {
    CreateView();
}

yTextWindow::~yTextWindow() {
    // The log's pointer is cleared only while it still names this object, so a pointer to another
    // window survives.
    if (owner_ && *owner_ == this) *owner_ = nullptr;
    HWND w = window_;
    // DestroyWindow delivers WM_DESTROY before it returns. With window_ already 0, Procedure does
    // not call Dispose on an object that is being destroyed.
    window_ = 0;
    if (w && IsWindow(w)) DestroyWindow(w);
}

LRESULT yTextWindow::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<yTextWindow*>(GetWindowData(hwnd));
    if (self && msg == WM_CLOSE) {
        self->WindowClosing(hwnd);
        // Passing WM_CLOSE on to DefWindowProc would destroy the window despite a refusal. The
        // object may be gone by now, so self is not touched again.
        return 0;
    }
    if (self && msg == WM_DESTROY && self->window_ == hwnd) {
        // The document goes with its window.
        SetWindowData(hwnd, nullptr);
        // This makes the destructor skip DestroyWindow for a window that is already going.
        self->window_ = 0;
        self->Dispose();
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void yTextWindow::CreateView() {
    RegisterClasses();
    (void)supervisor_; // the windows of this platform's documents have no owner window
    window_ =
        CreateWindow(kClass, "Log Window", WS_OVERLAPPEDWINDOW, 40, 40, 560, 360, 0, 0, 0, nullptr);
    if (!window_) return;
    SetWindowData(window_, this);
    SetWindowText(window_, "Log Window");
    RECT client{};
    GetClientRect(window_, &client);
    edit_ = CreateWindow("Edit", "", WS_CHILD | WS_VISIBLE | kEditStyle, 0, 0, client.right,
                         client.bottom, window_, kEditId, 0, nullptr);
    if (edit_) {
        // The control gets the same limit as the buffer, so whatever Append keeps fits in it.
        SendMessage(edit_, EM_LIMITTEXT, static_cast<WPARAM>(kTextLimit), 0);
        SendMessage(edit_, EM_SETREADONLY, 1, 0);
    }
    ShowBuffer();
}

void yTextWindow::ShowBuffer() {
    if (!window_ || !edit_) return;
    // A view at the last line follows the end; any other keeps its first visible line.
    int lo = 0, hi = 0;
    // The position has to be read before the text is replaced, since the new text changes the
    // range.
    GetScrollRange(edit_, SB_VERT, &lo, &hi);
    bool atEnd = GetScrollPos(edit_, SB_VERT) >= hi;
    SetWindowText(edit_, buffer_.c_str());
    if (atEnd) SendMessage(edit_, WM_VSCROLL, SB_BOTTOM, 0);
}

void yTextWindow::ShowAtTop() {
    if (!window_) return;
    if (edit_) {
        SendMessage(edit_, WM_VSCROLL, SB_TOP, 0);
        SendMessage(edit_, WM_HSCROLL, SB_TOP, 0);
    }
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
}

void yTextWindow::Append(const char* text, size_t length) {
    buffer_.append(text, length);
    if (buffer_.size() <= kTextLimit) return;
    size_t need = buffer_.size() - kTextLimit;
    // The first line that starts at or after the cut; the newest line alone keeps its end.
    size_t nl = need == 0 ? 0 : buffer_.find('\n', need - 1);
    // A line break that ends the buffer does not count, as cutting after it would leave nothing.
    size_t cut = nl == std::string::npos || nl + 1 >= buffer_.size() ? need : nl + 1;
    buffer_.erase(0, cut);
}

int16_t yTextWindow::WindowClosing(HWND window) {
    if (!closable_ || !window || !IsWindow(window)) return 0;
    // On success the object has already ended inside this call, so only the result is used.
    return DestroyWindow(window) ? 1 : 0;
}

void yTextWindow::Dispose() {
    if (ownsMemory_) {
        delete this;
    } else {
        this->~yTextWindow();
    }
}

// Entry points by ordinal.

yTextWindow* yTextWindow_Construct(cApplication* supervisor, void* memory) {
    if (memory) {
        auto* w = new (memory) yTextWindow(supervisor);
        w->ownsMemory_ = false;
        return w;
    }
    auto* w = new (std::nothrow) yTextWindow(supervisor);
    if (w) w->ownsMemory_ = true;
    return w;
}

void yTextWindow_Destruct(yTextWindow* self, uint16_t flags) {
    if (!self) return;
    // The flag is read first because the object's members are gone after the destructor. Memory
    // given by a caller is not freed, even with bit 0 set.
    bool own = self->ownsMemory_;
    self->~yTextWindow();
    if ((flags & 1) && own) ::operator delete(self);
}

void yTextWindow_CreateView(yTextWindow* self) {
    if (self && !self->Window()) self->CreateView();
}

void yTextWindow_ShowBuffer(yTextWindow* self) {
    if (self) self->ShowBuffer();
}

void yTextWindow_ShowAtTop(yTextWindow* self) {
    if (self) self->ShowAtTop();
}

int16_t yTextWindow_WindowClosing(yTextWindow* self, HWND window) {
    return self ? self->WindowClosing(window) : 0;
}

cObject* yTextWindow_IsA(yTextWindow* self, const cClassRecord* record) {
    return self ? self->IsA(record) : nullptr;
}

const cClassRecord* yTextWindow_ClassId(const yTextWindow* self) {
    return self ? self->ClassId() : nullptr;
}

void DebugHook(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}

void yTextWindow::SetClosable() {
    closable_ = 1;
    // The window may outlive the log, so the destructor must no longer write through this pointer.
    owner_ = nullptr;
}
