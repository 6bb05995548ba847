/*
 * Keeps the newest log text in a buffer and shows it in a read-only edit control that fills a
 * top-level window. The constructor makes both windows; Append changes the buffer alone, so
 * ShowBuffer must follow to bring the text to the screen. The object lives as long as its window:
 * destroying either one takes the other along, and the owner's pointer is cleared on the way. A
 * close request has no effect until SetClosable was called.
 */
#include "core/log/textwindow.h"

#include "win16/gdi.h"
#include "win16/user.h"

DEFINE_CLASS_IDENTITY(yTextWindow, yObject)

namespace {

constexpr const char* kClass = "yTextWindow";
constexpr UINT kSetReadOnly = 0x041F; // EM_SETREADONLY
constexpr UINT kLimitText = 0x0415;   // EM_LIMITTEXT

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Read-only: typing changes nothing.
    if (msg == WM_CHAR || msg == WM_KEYDOWN) return 0;
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void RegisterClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = &yTextWindow::Procedure;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = kClass;
    RegisterClass(&wc);
    // The structure is reused, so the edit class gets the white background too.
    wc.lpfnWndProc = EditProc;
    wc.lpszClassName = "Edit";
    RegisterClass(&wc); // already there when the platform's dialogs made it
}

} // namespace

yTextWindow::yTextWindow(cApplication* supervisor, yTextWindow** owner)
    : supervisor_(supervisor), owner_(owner) {
    CreateView();
}

yTextWindow::~yTextWindow() {
    // The owner's pointer is cleared just when it still refers to this object, so one that already
    // holds another window is left alone.
    if (owner_ && *owner_ == this) *owner_ = nullptr;
    HWND w = window_;
    // Cleared before DestroyWindow, so that the WM_DESTROY it causes no longer matches in
    // Procedure and does not delete the object a second time.
    window_ = 0;
    if (w && IsWindow(w)) DestroyWindow(w);
}

LRESULT yTextWindow::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive while the window is being created, as the data is set
    // afterwards; those take the default handling.
    auto* self = static_cast<yTextWindow*>(GetWindowData(hwnd));
    if (self && msg == WM_CLOSE) {
        self->WindowClosing();
        return 0;
    }
    if (self && msg == WM_DESTROY && self->window_ == hwnd) {
        // The document goes with its window.
        SetWindowData(hwnd, nullptr);
        // Cleared first so that the destructor does not destroy a window that is already going.
        self->window_ = 0;
        delete self;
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
        SendMessage(edit_, kLimitText, static_cast<WPARAM>(kTextLimit), 0);
        SendMessage(edit_, kSetReadOnly, 1, 0);
    }
    ShowBuffer();
}

void yTextWindow::ShowBuffer() {
    if (window_ && edit_) SetWindowText(edit_, buffer_.c_str());
}

void yTextWindow::ShowAtTop() {
    if (!window_) return;
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
}

void yTextWindow::Append(const char* text, size_t length) {
    buffer_.append(text, length);
    if (buffer_.size() <= kTextLimit) return;
    // With 10 characters too many the search starts at index 9: a line feed there means that a
    // line starts exactly at the cut, and one at 14 moves the cut to 15.
    size_t need = buffer_.size() - kTextLimit;
    // The first line that starts at or after the cut; the newest line alone keeps its end.
    size_t nl = need == 0 ? 0 : buffer_.find('\n', need - 1);
    // A line feed that ends the buffer does not count, since cutting behind it would leave
    // nothing.
    size_t cut = nl == std::string::npos || nl + 1 >= buffer_.size() ? need : nl + 1;
    buffer_.erase(0, cut);
}

void yTextWindow::WindowClosing() {
    // Destroying the window deletes this object through Procedure, so no member may be used after
    // the call.
    if (closable_ && window_) DestroyWindow(window_);
}

void yTextWindow::SetClosable() {
    closable_ = 1;
    // The log's pointer goes away with the log; the destructor must not write through it later.
    owner_ = nullptr;
}
