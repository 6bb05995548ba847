// The X display (Xlib): one X window per shown top-level window, fed from its surface.
#include "x11.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "paint.h"
#include "settings.h"
#include "text.h"
#include "win16/controls.h"
#include "win16/dialogs.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/surface.h"
#include "win16/user.h"
#include "windowtable.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace win16::x11 {
namespace {

// Shows the top-level windows on an X display and turns X events back into window messages.
// Changed windows gather in a pending set, and a short timer or a direct Flush copies their
// surfaces into entries and puts them on X windows, created when first needed. Events are read
// when the connection's watch fires, or from a timer when Xlib has already buffered them. While a
// ModalWindow lives, its entry points at a box, and clicks, keys and closing go to the box's
// answer instead of the window. Screenshots take the same path and work without a display.
struct Entry {
    HWND hwnd = 0;
    Surface picture;
    RECT frame{};       // where the X window is, in screen pixels
    bool fixed = false; // a box's own picture, not the window's
    bool mapped = false;   // asked to be mapped
    bool onScreen = false; // mapped and exposed, as the server said
    const Win16Box* box = nullptr; // modal: its buttons answer
    Answer answer;
    FocusMoved moved;
    size_t focus = 0;
};

// windows and byHwnd are the two directions of one mapping, so Create and Destroy change both. The
// queued flags say that a timer has been set for the work, and tried that opening the display was
// attempted, so a failure is not repeated.
struct X {
    Display* dpy = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Atom wmDelete = 0;
    Win16FdWatch watch;
    std::map<::Window, Entry> windows;
    std::map<HWND, ::Window> byHwnd;
    std::set<HWND> pending;
    bool tried = false;
    bool flushQueued = false;
    bool eventsQueued = false;
};

X& Xs() {
    static X* x = new X; // outlives the windows of static objects
    return *x;
}

// The position of the mask's lowest set bit: 0xFF00 gives 8. The test for a zero mask keeps the
// loop from running forever and gives 0.
int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Scales each 8-bit part to the width of its mask. With a green mask of 0x07E0 the shift is 5 and
// the maximum 63, so 128 becomes 128 * 63 / 255 = 31, stored as 0x03E0.
unsigned long Pixel(COLORREF c) {
    Visual* v = Xs().visual;
    auto part = [](unsigned long mask, BYTE value) {
        int shift = Shift(mask);
        unsigned long max = mask >> shift;
        return ((static_cast<unsigned long>(value) * max / 255) << shift) & mask;
    };
    return part(v->red_mask, GetRValue(c)) | part(v->green_mask, GetGValue(c)) |
           part(v->blue_mask, GetBValue(c));
}

// Sends the entry's whole picture to the X window; an empty picture sends nothing.
void Put(::Window w, const Entry& e) {
    X& x = Xs();
    const Surface& s = e.picture;
    if (s.width <= 0 || s.height <= 0) return;
    // Four bytes a pixel suffice for any format up to 32 bits. The block comes from malloc because
    // XDestroyImage releases it with free.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(s.width) * s.height * 4));
    if (!data) return;
    XImage* img =
        XCreateImage(x.dpy, x.visual, static_cast<unsigned>(x.depth), ZPixmap, 0, data,
                     static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 32, 0);
    // Without an image nothing has taken over the block, so it is freed here.
    if (!img) {
        std::free(data);
        return;
    }
    // XPutPixel looks after the server's pixel size and byte order.
    for (int y = 0; y < s.height; ++y)
        for (int col = 0; col < s.width; ++col)
            XPutPixel(img, col, y, Pixel(s.At(col, y)));
    // The default GC fits because Create uses the screen's default depth.
    GC gc = DefaultGC(x.dpy, x.screen);
    XPutImage(x.dpy, w, gc, img, 0, 0, 0, 0, static_cast<unsigned>(s.width),
              static_cast<unsigned>(s.height));
    XDestroyImage(img); // frees data
}

void OnEvents();

// Sends what is buffered. Events Xlib has already read sit in its queue, where the watch on
// the connection cannot see them: they are handled from the loop at once.
void Settle() {
    X& x = Xs();
    XFlush(x.dpy);
    if (x.eventsQueued || XQLength(x.dpy) == 0) return;
    x.eventsQueued = true;
    // SetTimer raises the 0 to 1 ms, and killing the timer in its own procedure makes it fire
    // once.
    SetTimer(0, 0, 0, [](HWND, UINT, UINT id, DWORD) {
        KillTimer(0, id);
        // Cleared before the events are handled, so that a Settle called from a handler can set a
        // new timer.
        Xs().eventsQueued = false;
        OnEvents();
    });
}

// The X window's place and size, fixed for the window manager.
void Place(::Window win, Entry& e, const RECT& frame) {
    X& x = Xs();
    // X refuses windows of zero size, so each side is at least one pixel.
    int w = std::max(frame.right - frame.left, 1), h = std::max(frame.bottom - frame.top, 1);
    // An empty old frame means the X window was just created at this place, and only the hints are
    // missing.
    if (e.frame.right > e.frame.left)
        XMoveResizeWindow(x.dpy, win, frame.left, frame.top, static_cast<unsigned>(w),
                          static_cast<unsigned>(h));
    e.frame = frame;
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
        hints->x = frame.left;
        hints->y = frame.top;
        // Equal minimum and maximum sizes tell the window manager that the window cannot be
        // resized.
        hints->min_width = hints->max_width = w;
        hints->min_height = hints->max_height = h;
        XSetWMNormalHints(x.dpy, win, hints);
        XFree(hints);
    }
}

::Window Create(HWND hwnd, const RECT& frame, const std::string& title) {
    X& x = Xs();
    int w = std::max(frame.right - frame.left, 1), h = std::max(frame.bottom - frame.top, 1);
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(x.dpy, x.screen);
    // ButtonMotionMask reports movement only while a button is held, which is all that dragging in
    // an edit control needs.
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                   KeyPressMask | StructureNotifyMask;
    ::Window win = XCreateWindow(x.dpy, RootWindow(x.dpy, x.screen), frame.left, frame.top,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 0, x.depth,
                                 InputOutput, x.visual, CWBackPixel | CWEventMask, &a);
    XStoreName(x.dpy, win, title.c_str());
    if (WindowRecord* w = Windows().Find(hwnd)) {
        // XClassHint takes pointers to writable characters, hence the copy of the name.
        std::string cls = w->className;
        XClassHint hint{cls.data(), cls.data()};
        XSetClassHint(x.dpy, win, &hint);
    }
    // With this protocol the close button arrives as a ClientMessage for OnEvents; without it the
    // window manager would cut the connection.
    XSetWMProtocols(x.dpy, win, &x.wmDelete, 1);
    Entry& e = x.windows[win];
    e.hwnd = hwnd;
    // The new entry's frame is still empty, so this sets the hints without moving the window.
    Place(win, e, frame);
    x.byHwnd[hwnd] = win;
    return win;
}

// Does nothing for a window that has no X window, so callers need not check.
void Destroy(HWND hwnd) {
    X& x = Xs();
    auto it = x.byHwnd.find(hwnd);
    if (it == x.byHwnd.end()) return;
    XDestroyWindow(x.dpy, it->second);
    x.windows.erase(it->second);
    x.byHwnd.erase(it);
    Settle();
}

// A picture put before the server has really shown the window can be lost; the Expose that follows
// makes OnEvents put it again.
void Show(::Window win, Entry& e) {
    X& x = Xs();
    if (!e.mapped) {
        XMapRaised(x.dpy, win);
        e.mapped = true;
    }
    Put(win, e);
    Settle();
}

// Brings the X windows and the screenshots up to date with the changed top-level windows.
void Flush() {
    X& x = Xs();
    // Cleared, and the set swapped out, before any work, so that a window changed during the loop
    // lands in a fresh set with a timer of its own.
    x.flushQueued = false;
    std::set<HWND> changed;
    changed.swap(x.pending);
    for (HWND hwnd : changed) {
        if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) {
            ForgetScreenshot(hwnd);
            if (!x.dpy) continue;
            auto it = x.byHwnd.find(hwnd);
            // A destroyed window loses its X window; a hidden one is only unmapped and keeps it
            // for the next time it is shown.
            if (!IsWindow(hwnd)) {
                Destroy(hwnd);
            } else if (it != x.byHwnd.end()) {
                XUnmapWindow(x.dpy, it->second);
                Entry& e = x.windows[it->second];
                e.mapped = e.onScreen = false;
            }
            continue;
        }
        const Surface* s = Win16WindowSurface(hwnd);
        if (!s) continue;
        // Taken before the display is checked, so screenshots are written in a headless run too.
        ScreenshotWindow(hwnd, *s);
        if (!x.dpy) continue;
        auto it = x.byHwnd.find(hwnd);
        if (it == x.byHwnd.end()) {
            RECT r{};
            GetWindowRect(hwnd, &r);
            char title[256];
            GetWindowText(hwnd, title, sizeof title);
            Create(hwnd, r, title);
            it = x.byHwnd.find(hwnd);
        }
        Entry& e = x.windows[it->second];
        // The picture was rendered from a box, and the window's own surface must not replace it.
        if (e.fixed) continue;
        RECT r{};
        GetWindowRect(hwnd, &r);
        // Placed again only when the rectangle differs, which spares the server needless requests.
        if (r.left != e.frame.left || r.top != e.frame.top || r.right != e.frame.right ||
            r.bottom != e.frame.bottom)
            Place(it->second, e, r);
        e.picture = *s;
        Show(it->second, e);
    }
    if (x.dpy) Settle();
}

// Changes within 10 ms share one flush, and the set holds a window once however often it changes.
void QueueFlush(HWND top) {
    X& x = Xs();
    x.pending.insert(top);
    if (x.flushQueued) return;
    x.flushQueued = true;
    SetTimer(0, 0, 10, [](HWND, UINT, UINT id, DWORD) {
        KillTimer(0, id);
        Flush();
    });
}

// The child push button of a window at (x, y) of its picture: its id, or -1.
int ChildButtonAt(HWND top, int px, int py) {
    // Children's rectangles count from the client area, the click from the picture's corner. With
    // an offset of (4, 20), a button at left 10 begins at picture x 14.
    POINT o = Win16ClientOffset(Windows().Find(top) ? Windows().Find(top)->style : 0);
    for (HWND h : Windows().Children(top)) {
        WindowRecord* w = Windows().Find(h);
        if (!w || !w->visible || !IEquals(w->className, "Button")) continue;
        const RECT& r = w->rect;
        if (px >= o.x + r.left && px < o.x + r.right && py >= o.y + r.top && py < o.y + r.bottom)
            return w->id;
    }
    return -1;
}

// Gives the box's result: the index of a button, or none when the box was dismissed.
void Answered(Entry& e, std::optional<size_t> button, const char* how) {
    if (!e.answer) return;
    // The answer is taken out of the entry before it runs, so a second click or key finds none.
    // The handle is copied as well, since the entry need not outlive the call.
    Answer a = e.answer;
    e.answer = nullptr; // one answer per box
    HWND hwnd = e.hwnd;
    a(button, how);
    PostMessage(hwnd, WM_NULL, 0, 0); // wakes the box's loop, which may be waiting already
}

// In a box, a click outside the buttons is no answer. In another window the child button's id is
// posted as WM_COMMAND, so the handler runs from the message loop.
void OnButton(Entry& e, int px, int py) {
    if (e.box) {
        POINT o = Win16ClientOffset(Windows().Find(e.hwnd) ? Windows().Find(e.hwnd)->style : 0);
        for (size_t i = 0; i < e.box->buttons.size(); ++i) {
            const RECT& r = e.box->buttons[i].frame;
            if (px >= o.x + r.left && px < o.x + r.right && py >= o.y + r.top &&
                py < o.y + r.bottom) {
                Answered(e, i, "x11");
                return;
            }
        }
        return;
    }
    int id = ChildButtonAt(e.hwnd, px, py);
    if (id >= 0) PostMessage(e.hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
}

// The deepest visible child of a window at (x, y) of its parent's client area, with the point
// in the child's own coordinates; 0 when none is there.
HWND ChildAt(HWND parent, int& x, int& y) {
    for (HWND h : Windows().Children(parent)) {
        WindowRecord* w = Windows().Find(h);
        // Windows of another process have no procedure here and are passed over.
        if (!w || !w->visible || !w->proc) continue;
        const RECT& r = w->rect;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
        // From here on the point counts from the child's corner: (50, 40) in a child at (10, 30)
        // becomes (40, 10). The search below works on copies, which are taken over only when it
        // finds a window.
        x -= r.left;
        y -= r.top;
        int cx = x, cy = y;
        if (HWND deeper = ChildAt(h, cx, cy)) {
            x = cx;
            y = cy;
            return deeper;
        }
        return h;
    }
    return 0;
}

// The first visible edit control of a window, which takes its keys.
HWND FirstEdit(HWND parent) {
    // Goes depth first: everything inside one child is searched before its next sibling.
    for (HWND h : Windows().Children(parent)) {
        WindowRecord* w = Windows().Find(h);
        if (!w || !w->visible || !w->proc) continue;
        if (IEquals(w->className, "Edit")) return h;
        if (HWND deeper = FirstEdit(h)) return deeper;
    }
    return 0;
}

// The edit control under (px, py) of a window's picture, with the point in its coordinates.
HWND EditAt(HWND top, int px, int py, int& x, int& y) {
    WindowRecord* t = Windows().Find(top);
    POINT o = Win16ClientOffset(t ? t->style : 0);
    // x and y are written even when no edit control is found, so they mean something only with a
    // nonzero result.
    x = px - o.x;
    y = py - o.y;
    HWND h = ChildAt(top, x, y);
    WindowRecord* w = h ? Windows().Find(h) : nullptr;
    return w && IEquals(w->className, "Edit") ? h : 0;
}

// Kept until the first button is released; the control may be destroyed meanwhile, so IsWindow is
// asked before each use.
HWND g_pressed = 0; // the edit control a held button went down on

// x goes in the low word and y in the high one. Negative values stay as 16-bit patterns, -1 as
// 0xFFFF, which happens when a drag leaves the control.
LPARAM Point(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// A key in a window that runs no box: to its edit control, or else to the window.
void OnWindowKey(Entry& e, XKeyEvent& ev) {
    static const std::map<KeySym, WPARAM> keys{
        {XK_Up, VK_UP},         {XK_Down, VK_DOWN},        {XK_Left, VK_LEFT},
        {XK_Right, VK_RIGHT},   {XK_Page_Up, VK_PRIOR},    {XK_Page_Down, VK_NEXT},
        {XK_Home, VK_HOME},     {XK_End, VK_END},          {XK_Tab, VK_TAB},
        {XK_Return, VK_RETURN}, {XK_Escape, VK_ESCAPE},    {XK_KP_Up, VK_UP},
        {XK_KP_Down, VK_DOWN},  {XK_KP_Page_Up, VK_PRIOR}, {XK_KP_Page_Down, VK_NEXT},
        {XK_KP_Home, VK_HOME},  {XK_KP_End, VK_END}};
    HWND target = FirstEdit(e.hwnd);
    if (!target) target = e.hwnd;
    // Set before the message is sent, so that the handler sees the right state of the control key.
    Win16SetKeyState(static_cast<int>(VK_CONTROL), (ev.state & ControlMask) != 0);
    char text[8] = {};
    KeySym key = 0;
    int n = XLookupString(&ev, text, sizeof text, &key, nullptr);
    // The table is tried before the text: Return also yields a character, but arrives as
    // WM_KEYDOWN alone.
    auto it = keys.find(key);
    if (it != keys.end()) {
        SendMessage(target, WM_KEYDOWN, it->second, 1);
    } else if (n == 1) {
        // The cast to BYTE keeps characters above 127 from being sign-extended.
        SendMessage(target, WM_CHAR, static_cast<BYTE>(text[0]), 1);
    }
}

// Return answers with the focused button, or with none if the box has no buttons; Escape answers
// with none.
void OnKey(Entry& e, KeySym key) {
    if (!e.box) return;
    size_t n = e.box->buttons.size();
    if (key == XK_Return || key == XK_KP_Enter) {
        if (n)
            Answered(e, e.focus, "x11");
        else
            Answered(e, std::nullopt, "x11");
    } else if (key == XK_Escape) {
        Answered(e, std::nullopt, "x11");
    } else if (key == XK_Tab && n) {
        // Wraps round: with three buttons, focus 2 moves to 0.
        e.focus = (e.focus + 1) % n;
        if (e.moved) e.moved(e.focus);
        // Only a picture made from the box is rendered anew here; the focus is changed in a copy
        // because the box itself is const.
        if (e.fixed) {
            Win16Box shown = *e.box;
            shown.focus = e.focus;
            e.picture = Win16RenderBox(shown);
            auto it = Xs().byHwnd.find(e.hwnd);
            if (it != Xs().byHwnd.end()) Put(it->second, e);
        }
    }
}

void OnEvents() {
    X& x = Xs();
    while (XPending(x.dpy)) {
        XEvent ev;
        XNextEvent(x.dpy, &ev);
        auto it = x.windows.find(ev.xany.window);
        // Events for a window destroyed in the meantime can still be queued; they are dropped.
        if (it == x.windows.end()) continue;
        Entry& e = it->second;
        switch (ev.type) {
        case MapNotify:
            break;
        case UnmapNotify:
            e.onScreen = false;
            break;
        case Expose:
            // Expose events come in runs and count tells how many follow. The whole picture is put
            // once, at the last one.
            if (ev.xexpose.count == 0) {
                Put(it->first, e);
                // This is what Win16DisplayPicture waits for.
                e.onScreen = true;
            }
            break;
        case ButtonPress: {
            // A box answers on the release of the button, not on the press.
            if (e.box) break;
            // These hide the display state x of the outer scope; they receive the point in the
            // edit control's coordinates.
            int x = 0, y = 0;
            HWND edit = EditAt(e.hwnd, ev.xbutton.x, ev.xbutton.y, x, y);
            if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) {
                // The wheel scrolls the edit control under the pointer, or the window's.
                if (!edit) edit = FirstEdit(e.hwnd);
                // X reports the wheel as buttons 4 (up) and 5 (down); each notch scrolls three
                // lines.
                WPARAM code = ev.xbutton.button == Button4 ? SB_LINEUP : SB_LINEDOWN;
                for (int i = 0; edit && i < 3; ++i)
                    SendMessage(edit, WM_VSCROLL, code, 0);
            } else if (ev.xbutton.button == Button1 && edit) {
                g_pressed = edit;
                SendMessage(edit, WM_LBUTTONDOWN, 0, Point(x, y));
            }
            break;
        }
        case MotionNotify:
        case ButtonRelease: {
            bool release = ev.type == ButtonRelease;
            if (release && ev.xbutton.button != Button1) break;
            if (g_pressed && IsWindow(g_pressed) && !e.box) {
                // The held button's moves and release, in the edit control's coordinates.
                int px = release ? ev.xbutton.x : ev.xmotion.x;
                int py = release ? ev.xbutton.y : ev.xmotion.y;
                // The control's client origin less its own client offset is the corner of its
                // rectangle, so moves and release count from the same point as the press did in
                // EditAt.
                POINT o = ClientOrigin(g_pressed),
                      b = Win16ClientOffset(
                          Windows().Find(g_pressed) ? Windows().Find(g_pressed)->style : 0);
                UINT msg =
                    release ? static_cast<UINT>(WM_LBUTTONUP) : static_cast<UINT>(WM_MOUSEMOVE);
                SendMessage(g_pressed, msg, 0, Point(px - (o.x - b.x), py - (o.y - b.y)));
            }
            if (release) {
                // The drag ends here whether or not the control still exists, and the release then
                // counts as a click on whatever button lies under the pointer.
                g_pressed = 0;
                OnButton(e, ev.xbutton.x, ev.xbutton.y);
            }
            break;
        }
        case KeyPress:
            if (e.box)
                OnKey(e, XLookupKeysym(&ev.xkey, 0));
            else
                OnWindowKey(e, ev.xkey);
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == x.wmDelete) {
                // Closing a box is an answer without a button. A window gets WM_CLOSE posted, and
                // its procedure decides.
                if (e.box)
                    Answered(e, std::nullopt, "x11");
                else
                    PostMessage(e.hwnd, WM_CLOSE, 0, 0);
            }
            break;
        default:
            break;
        }
    }
    XFlush(x.dpy);
}

} // namespace

// Opens the display on first need and tells whether there is one. Without a display name, or in
// headless or terminal mode, it returns before tried is set, so the settings are read again next
// time.
bool Active() {
    X& x = Xs();
    if (x.dpy) return true;
    if (x.tried) return false;
    std::string mode = GetSetting(Setting::Presenter);
    std::string display = GetSetting(Setting::Display);
    if (display.empty() || IEquals(mode, "headless") || IEquals(mode, "terminal")) return false;
    x.tried = true;
    x.dpy = XOpenDisplay(display.c_str());
    if (!x.dpy) {
        OutputDebugString(
            ("presenter: cannot open the display " + display + "; going on headless\r\n").c_str());
        return false;
    }
    x.screen = DefaultScreen(x.dpy);
    x.visual = DefaultVisual(x.dpy, x.screen);
    x.depth = DefaultDepth(x.dpy, x.screen);
    x.wmDelete = XInternAtom(x.dpy, "WM_DELETE_WINDOW", False);
    x.watch.Watch(ConnectionNumber(x.dpy), WATCH_READ, [](unsigned events) {
        // Nothing may be read after a hangup: Xlib's default handler for a lost connection ends
        // the process.
        if (events & (WATCH_HANGUP | WATCH_ERROR | WATCH_INVALID)) return;
        OnEvents();
    });
    // Windows shown before the display was opened.
    for (HWND h : Windows().Children(0))
        if (WindowRecord* w = Windows().Find(h); w && w->proc && w->visible) QueueFlush(h);
    return true;
}

// The first visible window to change opens the display. Without one, changes are queued only if
// screenshots are wanted.
void Changed(HWND top) {
    X& x = Xs();
    if (!x.dpy && !x.tried && IsWindowVisible(top)) Active();
    if (x.dpy || !GetSetting(Setting::Screenshots).empty()) QueueFlush(top);
}

// Flushes at once instead of waiting for the timer, but only if this window has a change pending.
void Update(HWND top) {
    if (Xs().pending.count(top)) Flush();
}

// Keeps a pointer to box, so the box must outlive this object.
ModalWindow::ModalWindow(HWND hwnd, const Win16Box& box, size_t focus, Answer answer,
                         FocusMoved moved)
    : hwnd_(hwnd) {
    X& x = Xs();
    // A window with children is shown with its own surface; one without has its picture rendered
    // from the box.
    bool ownPicture = !Windows().Children(hwnd).empty();
    // The X window shown for it already stays, so input given it is not lost.
    auto it = x.byHwnd.find(hwnd);
    ::Window win = it != x.byHwnd.end() ? it->second : Create(hwnd, box.frame, box.caption);
    Entry& e = x.windows[win];
    if (it != x.byHwnd.end()) {
        Place(win, e, box.frame);
        XStoreName(x.dpy, win, box.caption.c_str());
    }
    e.box = &box;
    e.answer = std::move(answer);
    e.moved = std::move(moved);
    e.focus = focus;
    e.fixed = !ownPicture;
    if (ownPicture) {
        if (const Surface* s = Win16WindowSurface(hwnd)) e.picture = *s;
    } else {
        Win16Box shown = box;
        shown.focus = focus;
        e.picture = Win16RenderBox(shown);
    }
    Show(win, e);
    // Waits until the server has handled the requests. Events may be read in on the way, so Settle
    // has to follow.
    XSync(x.dpy, False);
    Settle();
}

ModalWindow::~ModalWindow() {
    // The X window goes together with its entry and the pointer to the box. If the window stays
    // visible, the next flush that includes it creates a new one.
    Destroy(hwnd_);
}

} // namespace win16::x11

BOOL Win16OnDisplay() {
    return win16::x11::Active() ? TRUE : FALSE;
}

// Reads the window's pixels back from the server, so the result is what was really drawn. FALSE
// without a display, for a window that is not mapped, or when the wait runs out.
BOOL Win16DisplayPicture(HWND hwnd, win16::Surface* out) {
    using namespace win16::x11;
    if (!out || !Active()) return FALSE;
    X& x = Xs();
    if (!x.pending.empty()) Flush();
    // Waits (at most 5 s) for the server to say the window is mapped and exposed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // The round trip brings in waiting events, and OnEvents then sets onScreen at the Expose.
        XSync(x.dpy, False);
        OnEvents();
        auto it = x.byHwnd.find(hwnd);
        if (it == x.byHwnd.end() || !x.windows[it->second].mapped) return FALSE;
        if (x.windows[it->second].onScreen) break;
        if (std::chrono::steady_clock::now() > deadline) return FALSE;
        // Sleeps until the connection has data, at most 50 ms, so that the deadline is checked
        // regularly.
        pollfd p{ConnectionNumber(x.dpy), POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    auto it = x.byHwnd.find(hwnd);
    const Entry& e = x.windows[it->second];
    int w = e.picture.width, h = e.picture.height;
    XImage* img = XGetImage(x.dpy, it->second, 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return FALSE;
    Visual* v = x.visual;
    // The reverse of Pixel, less what rounding lost: 31 of 63 gives 31 * 255 / 63 = 125 where 128
    // went in. An empty mask gives 0 instead of a division by zero.
    auto part = [](unsigned long pixel, unsigned long mask) {
        int shift = Shift(mask);
        unsigned long max = mask >> shift;
        return static_cast<BYTE>(max ? ((pixel & mask) >> shift) * 255 / max : 0);
    };
    win16::Surface s(w, h);
    for (int y = 0; y < h; ++y)
        for (int col = 0; col < w; ++col) {
            unsigned long p = XGetPixel(img, col, y);
            s.Set(col, y, RGB(part(p, v->red_mask), part(p, v->green_mask), part(p, v->blue_mask)));
        }
    XDestroyImage(img);
    // Waiting for the image may have left events in Xlib's queue, which the watch would not
    // notice.
    Settle();
    *out = std::move(s);
    return TRUE;
}
