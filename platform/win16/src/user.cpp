// Windows, the message queue and timers of one process.
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "text.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace {

// Keeps the windows, classes, posted messages, timers, descriptor watches and children in one User
// object, reached through U() without locking. PeekMessage polls descriptors and children, then
// offers a posted message, then a pending quit, then a due timer; GetMessage repeats that and
// sleeps in Win16Wait between tries. DispatchMessage calls a timer's own procedure if it has one
// and otherwise goes through SendMessage to the window procedure. Procedures and callbacks run on
// the caller's stack and may change these tables, so what is needed from an entry is copied before
// the call.
struct Window {
    std::string className;
    std::string title;
    DWORD style = 0;
    HWND parent = 0;
    WNDPROC proc = nullptr;
    RECT rect{};
    bool visible = false;
    bool enabled = true;
    void* data = nullptr;
    LPVOID createParam = nullptr;
    HINSTANCE inst = 0;
};

struct Timer {
    HWND hwnd;
    UINT id;
    UINT elapse;
    TIMERPROC proc;
    // A tick count, which wraps; compare it through Until, not with < or >.
    DWORD due;
};

struct Watch {
    int fd;
    unsigned interest;
    Win16FdWatch::Callback callback;
};

struct Child {
    ChildExitCallback callback;
    // Once set, the pid is not waited for again. The entry stays in the table so that
    // Win16ChildExited can still give the status.
    bool exited = false;
    int status = 0;
};


struct User {
    std::map<std::string, WNDCLASS> classes;       // by lower-case name
    std::map<std::string, std::string> classNames; // lower-case name -> spelling
    std::map<HWND, Window> windows;
    HWND nextHandle = 0x0100;
    std::deque<MSG> queue;
    size_t queueCapacity = 512;
    // A flag and not a queued message, so a full queue cannot refuse it and posted messages that
    // match come out first.
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT nextTimerId = 1;
    std::map<unsigned, Watch> watches; // by id
    // Starts at 1 because an id of 0 in Win16FdWatch means that it watches nothing.
    unsigned nextWatch = 1;
    std::map<int, Child> children;
    std::map<std::string, UINT> registered;
    UINT nextRegistered = 0xC000;
};

User& U() {
    static User u;
    return u;
}

// The pointer holds until that window is erased; adding or removing other windows does not move
// map entries.
Window* Find(HWND h) {
    auto it = U().windows.find(h);
    return it == U().windows.end() ? nullptr : &it->second;
}

// Handles run from 0x0100 to 0xFFF0 and then start over, so a freed one is not handed out again at
// once. That is 0xFEF1 values, fewer than the 0xFF00 tries, so 0 comes back only when all are
// taken.
HWND AllocateHandle() {
    User& u = U();
    for (int tries = 0; tries < 0xFF00; ++tries) {
        HWND h = u.nextHandle;
        u.nextHandle = static_cast<HWND>(u.nextHandle >= 0xFFF0 ? 0x0100 : u.nextHandle + 1);
        if (!u.windows.count(h)) return h;
    }
    return 0;
}

// A range of 0 to 0 means no filter.
bool InRange(UINT m, UINT first, UINT last) {
    return (first == 0 && last == 0) || (m >= first && m <= last);
}

bool WindowMatches(HWND filter, HWND h) {
    return filter == 0 || filter == h;
}

// Signed distance from now to a deadline, so that timers survive the tick count's wrap.
int32_t Until(DWORD due, DWORD now) {
    // With now 0xFFFFFFFB and due 5 the unsigned difference wraps to 10, so the deadline is still
    // ahead. The sign is right only for distances below 2^31 ms.
    return static_cast<int32_t>(due - now);
}

// Picks the most overdue timer, the earlier entry on a tie. The pointer goes into a vector, so
// adding or removing a timer makes it stale.
Timer* DueTimer(HWND filter) {
    DWORD now = GetTickCount();
    Timer* best = nullptr;
    for (auto& t : U().timers)
        if (WindowMatches(filter, t.hwnd) && Until(t.due, now) <= 0 &&
            (!best || Until(t.due, best->due) < 0))
            best = &t;
    return best;
}

// With no bits set the descriptor is still worth polling: poll reports hangup, error and an
// invalid descriptor unasked.
short PollEvents(unsigned interest) {
    short e = 0;
    if (interest & WATCH_READ) e |= POLLIN;
    if (interest & WATCH_WRITE) e |= POLLOUT;
    return e;
}

// Reaps exited children and runs their callbacks; true when one exited.
bool ReapChildren() {
    bool any = false;
    for (auto& [pid, c] : U().children) {
        if (c.exited) continue;
        int status = 0;
        // Asks for each watched pid by number, so the statuses of children not watched here are
        // left alone. WNOHANG keeps the message loop from blocking.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            c.exited = true;
            c.status = status;
            any = true;
            if (c.callback) {
                // A copy, since the callback may watch the same pid again and so replace the
                // function that is running.
                ChildExitCallback cb = c.callback;
                cb(pid, status);
            }
        }
    }
    return any;
}

bool ChildrenRunning() {
    for (auto& [pid, c] : U().children)
        if (!c.exited) return true;
    return false;
}

void PollWatches(int timeoutMs) {
    User& u = U();
    ReapChildren();
    // No descriptor here tells of a child's exit, so waits are cut short while one runs: -1 and
    // 500 both become 20, while 5 stays 5.
    if (ChildrenRunning() && (timeoutMs < 0 || timeoutMs > 20)) timeoutMs = 20;
    std::vector<pollfd> fds;
    // Runs parallel to fds: ids[i] is the watch behind fds[i].
    std::vector<unsigned> ids;
    for (auto& [id, w] : u.watches) {
        fds.push_back({w.fd, PollEvents(w.interest), 0});
        ids.push_back(id);
    }
    if (fds.empty()) {
        // poll without descriptors is a plain sleep.
        if (timeoutMs != 0) ::poll(nullptr, 0, timeoutMs);
        ReapChildren();
        return;
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    // Comes before the test of n, since a child may have exited though no descriptor became ready.
    ReapChildren();
    if (n <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
        short r = fds[i].revents;
        if (!r) continue;
        // The callback may change the watch list: look the watch up again.
        auto it = u.watches.find(ids[i]);
        if (it == u.watches.end() || it->second.fd != fds[i].fd) continue;
        unsigned ev = 0;
        unsigned interest = it->second.interest;
        if (r & POLLIN) ev |= WATCH_READ;
        if (r & POLLOUT) ev |= WATCH_WRITE;
        bool dead = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // A hangup also counts as readable for a watch that wants reads, so its reader goes on to
        // meet the end of the data.
        if (r & POLLHUP) ev |= WATCH_HANGUP | (interest & WATCH_READ);
        if (r & POLLERR) ev |= WATCH_ERROR;
        if (r & POLLNVAL) ev |= WATCH_INVALID;
        // Copied first, because the erase below, or a Reset inside the callback, destroys the
        // stored function.
        Win16FdWatch::Callback cb = it->second.callback;
        // If it stayed, each later poll would return at once with the same condition.
        if (dead) u.watches.erase(it); // reported once, then dropped
        if (cb) cb(ev);
    }
}

} // namespace

// Class names are matched in lower case, while the first spelling is kept for GetClassName. A name
// already registered gives 0 and leaves the old class as it was.
ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::string key = win16::ToLower(wc->lpszClassName);
    User& u = U();
    if (u.classes.count(key)) return 0;
    u.classes[key] = *wc;
    u.classNames[key] = wc->lpszClassName;
    return static_cast<ATOM>(0xC000 + u.classes.size());
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (!className) return FALSE;
    // Existing windows of the class go on working, since each took its own copy of the procedure
    // and name when created.
    return U().classes.erase(win16::ToLower(className)) ? TRUE : FALSE;
}

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU, HINSTANCE inst, LPVOID param) {
    if (!className) return 0;
    User& u = U();
    auto it = u.classes.find(win16::ToLower(className));
    if (it == u.classes.end()) return 0;
    if (parent && !Find(parent)) return 0;
    HWND h = AllocateHandle();
    if (!h) return 0;
    Window w;
    w.className = u.classNames[it->first];
    w.title = title ? title : "";
    w.style = style;
    w.parent = parent;
    w.proc = it->second.lpfnWndProc;
    // A default position becomes 0 and a default size 640 by 480: x 100 with a default width gives
    // a right edge of 740.
    auto clip = [](int v) { return static_cast<int16_t>(v == CW_USEDEFAULT ? 0 : v); };
    w.rect = {clip(x), clip(y),
              static_cast<int16_t>(clip(x) + (width == CW_USEDEFAULT ? 640 : width)),
              static_cast<int16_t>(clip(y) + (height == CW_USEDEFAULT ? 480 : height))};
    w.visible = (style & WS_VISIBLE) != 0;
    w.enabled = (style & WS_DISABLED) == 0;
    w.createParam = param;
    w.inst = inst;
    // The window must be in the table before WM_CREATE, because SendMessage finds the procedure
    // there. That message carries 0 as lParam; the procedure gets param from GetWindowCreateParam.
    u.windows[h] = w;
    if (SendMessage(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return 0;
    }
    return h;
}

// WM_DESTROY goes out while the window and its children still exist; then the children go, each
// with its own descendants, and last the window itself.
BOOL DestroyWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Handles are gathered first, since the recursive calls erase from the map being walked.
    std::vector<HWND> children;
    for (auto& [h, w] : U().windows)
        if (w.parent == hwnd) children.push_back(h);
    for (HWND c : children)
        DestroyWindow(c);
    User& u = U();
    // Its timers go with it. Messages already posted to it stay in the queue, and SendMessage
    // answers 0 for them.
    u.timers.erase(std::remove_if(u.timers.begin(), u.timers.end(),
                                  [&](const Timer& t) { return t.hwnd == hwnd; }),
                   u.timers.end());
    u.windows.erase(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked; no message is sent.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible;
    w->visible = cmdShow != SW_HIDE;
    return was;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Read before WM_ENABLE is sent, as the procedure may destroy the window and leave w dangling.
    // The message goes out only on a real change.
    BOOL wasDisabled = !w->enabled;
    if (w->enabled != (enable != 0)) {
        w->enabled = enable != 0;
        SendMessage(hwnd, WM_ENABLE, static_cast<WPARAM>(enable ? 1 : 0), 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->parent : 0;
}

// Looks at windows without a parent, in handle order. A null argument matches anything; the class
// ignores case, the title does not.
HWND FindWindow(LPCSTR className, LPCSTR title) {
    for (auto& [h, w] : U().windows) {
        if (w.parent) continue;
        if (className && win16::ToLower(className) != win16::ToLower(w.className)) continue;
        if (title && w.title != title) continue;
        return h;
    }
    return 0;
}

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (Window* w = Find(hwnd)) w->title = text ? text : "";
}

namespace {
// Copies text into a caller's buffer of size bytes, cut to fit; returns the count copied.
int CopyOut(const std::string& text, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    // Leaves room for the terminator: "Window" into 5 bytes gives "Wind" and returns 4.
    int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(buf, text.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}
} // namespace

int GetWindowText(HWND hwnd, LPSTR buf, int size) {
    Window* w = Find(hwnd);
    return w ? CopyOut(w->title, buf, size) : 0;
}

int GetClassName(HWND hwnd, LPSTR buf, int size) {
    Window* w = Find(hwnd);
    return w ? CopyOut(w->className, buf, size) : 0;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    w->rect = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + width),
               static_cast<int16_t>(y + height)};
    return TRUE;
}

void SetWindowData(HWND hwnd, void* data) {
    if (Window* w = Find(hwnd)) w->data = data;
}

void* GetWindowData(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->data : nullptr;
}

LPVOID GetWindowCreateParam(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->createParam : nullptr;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    User& u = U();
    // A handle of 0 is accepted and posts a message that belongs to no window; a handle not in the
    // table is refused.
    if (hwnd != 0 && !Find(hwnd)) return FALSE;
    if (u.queue.size() >= u.queueCapacity) return FALSE;
    u.queue.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}});
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w || !w->proc) return 0;
    // Nothing may use w after this call, since the procedure may have destroyed the window.
    return w->proc(hwnd, msg, wParam, lParam);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    User& u = U();
    // Polls even when messages are queued, so a busy queue does not starve the descriptors.
    PollWatches(0);
    for (auto it = u.queue.begin(); it != u.queue.end(); ++it) {
        // Messages outside the filter are passed over and keep their place in the queue.
        if (!WindowMatches(hwnd, it->hwnd) || !InRange(it->message, first, last)) continue;
        if (msg) *msg = *it;
        if (remove & PM_REMOVE) u.queue.erase(it);
        return TRUE;
    }
    if (u.quit && InRange(WM_QUIT, first, last)) {
        if (msg) *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(u.quitCode), 0, GetTickCount(), {}};
        if (remove & PM_REMOVE) u.quit = false;
        return TRUE;
    }
    if (InRange(WM_TIMER, first, last)) {
        if (Timer* t = DueTimer(hwnd)) {
            if (msg)
                *msg = MSG{t->hwnd, WM_TIMER, static_cast<WPARAM>(t->id), 0, GetTickCount(), {}};
            // Counts from now and not from the old deadline, so missed periods merge: a 10 ms
            // timer due at 100 but taken at 135 comes next at 145.
            if (remove & PM_REMOVE) t->due = GetTickCount() + t->elapse;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    MSG m{};
    while (!PeekMessage(&m, hwnd, first, last, PM_REMOVE))
        Win16Wait(WAIT_FOREVER);
    if (msg) *msg = m;
    return m.message == WM_QUIT ? FALSE : TRUE;
}

LONG DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER) {
        for (auto& t : U().timers)
            if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc) {
                // The procedure may kill or add timers and so invalidate t, hence the copy and the
                // return straight after the call.
                TIMERPROC proc = t.proc;
                proc(msg->hwnd, WM_TIMER, t.id, GetTickCount());
                return 0;
            }
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Makes no character messages from key messages; FALSE says that nothing was translated.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

int lstrcmpi(LPCSTR a, LPCSTR b) {
    for (;; ++a, ++b) {
        int x = std::tolower(static_cast<unsigned char>(*a));
        int y = std::tolower(static_cast<unsigned char>(*b));
        // Stops at the first difference or at the common end: "ab" against "AC" gives -1. Neither
        // pointer may be null.
        if (x != y || x == 0) return x - y;
    }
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

void PostQuitMessage(int exitCode) {
    // A second call before the quit is taken just replaces the exit code.
    U().quit = true;
    U().quitCode = exitCode;
}

void WaitMessage() {
    Win16Wait(WAIT_FOREVER);
}

UINT RegisterWindowMessage(LPCSTR name) {
    if (!name || !*name) return 0;
    User& u = U();
    std::string key = win16::ToLower(name);
    auto it = u.registered.find(key);
    // The same name in any case gets the same number for as long as the process runs.
    if (it != u.registered.end()) return it->second;
    // The last number handed out is 0xFFFE; after that, new names get 0.
    if (u.nextRegistered == 0xFFFF) return 0;
    return u.registered[key] = u.nextRegistered++;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, TIMERPROC proc) {
    User& u = U();
    if (hwnd && !Find(hwnd)) return 0;
    // With 0 the timer would be due again the moment it was taken.
    if (elapse == 0) elapse = 1;
    if (!hwnd) {
        // Without a window the caller's id is ignored and one is chosen here, skipping 0 on wrap
        // because 0 means failure.
        id = u.nextTimerId++;
        if (u.nextTimerId == 0) u.nextTimerId = 1;
    }
    for (auto& t : u.timers)
        if (t.hwnd == hwnd && t.id == id) {
            // Setting an existing timer restarts its period in place, so the pair of window and id
            // stays unique.
            t.elapse = elapse;
            t.proc = proc;
            t.due = GetTickCount() + elapse;
            return hwnd ? 1 : id;
        }
    u.timers.push_back(Timer{hwnd, id, elapse, proc, GetTickCount() + elapse});
    // With a window the caller's id may itself be 0, so success is told by 1.
    return hwnd ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    User& u = U();
    auto it = std::find_if(u.timers.begin(), u.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == u.timers.end()) return FALSE;
    u.timers.erase(it);
    return TRUE;
}

Win16FdWatch::Win16FdWatch(int fd, unsigned interest, Callback callback) {
    Watch(fd, interest, std::move(callback));
}

Win16FdWatch::~Win16FdWatch() {
    Reset();
}

void Win16FdWatch::Watch(int fd, unsigned interest, Callback callback) {
    // Comes before the test of fd, so watching a negative descriptor simply ends the old watch.
    Reset();
    if (fd < 0) return;
    User& u = U();
    unsigned id = u.nextWatch++;
    if (u.nextWatch == 0) u.nextWatch = 1;
    // The :: picks the struct, which the member function Watch hides here.
    u.watches[id] = ::Watch{fd, interest, std::move(callback)};
    id_ = id;
}

void Win16FdWatch::SetInterest(unsigned interest) {
    auto it = U().watches.find(id_);
    if (it != U().watches.end()) it->second.interest = interest & (WATCH_READ | WATCH_WRITE);
}

unsigned Win16FdWatch::Interest() const {
    auto it = U().watches.find(id_);
    return it == U().watches.end() ? 0 : it->second.interest;
}

void Win16FdWatch::Reset() {
    if (id_) U().watches.erase(id_);
    id_ = 0;
}

bool Win16FdWatch::Active() const {
    // False after a hangup or error too: PollWatches drops the entry while id_ keeps its old
    // value.
    return id_ && U().watches.count(id_);
}

int Win16FdWatch::Fd() const {
    auto it = U().watches.find(id_);
    return it == U().watches.end() ? -1 : it->second.fd;
}

void Win16WatchChild(int pid, ChildExitCallback callback) {
    if (pid <= 0) return;
    // Watching a pid again replaces its entry, so an exit recorded earlier under that number is
    // forgotten.
    U().children[pid] = Child{std::move(callback), false, 0};
}

bool Win16ChildExited(int pid, int* status) {
    // Reaps all watched children, so callbacks of other children may run inside this call.
    ReapChildren();
    auto it = U().children.find(pid);
    if (it == U().children.end() || !it->second.exited) return false;
    if (status) *status = it->second.status;
    return true;
}

bool Win16WaitChild(int pid, DWORD timeoutMs, int* status) {
    DWORD start = GetTickCount();
    for (;;) {
        // Tested before the timeout, so a timeout of 0 still checks once.
        if (Win16ChildExited(pid, status)) return true;
        DWORD spent = GetTickCount() - start;
        if (timeoutMs != WAIT_FOREVER && spent >= timeoutMs) return false;
        // Waits in slices of at most 20 ms: a timeout of 50 takes 20, 20 and 10 if nothing runs
        // late.
        DWORD left = timeoutMs == WAIT_FOREVER ? 20 : std::min<DWORD>(timeoutMs - spent, 20);
        // On a frozen clock real sleep would bring the deadline no nearer, so the slice is added
        // to the virtual time.
        if (win16::ClockFrozen())
            win16::AdvanceClock(left);
        else
            PollWatches(static_cast<int>(left));
    }
}

bool Win16MessageReady() {
    User& u = U();
    // Applies no window or message filter and takes nothing from the queue.
    return !u.queue.empty() || u.quit || DueTimer(0) != nullptr;
}

// Returns after one wait without telling what ended it, so callers check again, as GetMessage
// does.
void Win16Wait(DWORD timeoutMs) {
    PollWatches(0);
    if (Win16MessageReady()) return;
    User& u = U();
    DWORD now = GetTickCount();
    DWORD wait = timeoutMs;
    for (auto& t : u.timers) {
        int32_t d = Until(t.due, now);
        DWORD left = d <= 0 ? 0 : static_cast<DWORD>(d);
        // Sleeps no longer than the nearest timer: a timeout of 500 with timers due in 30 and 80
        // gives 30, and an overdue timer gives 0.
        wait = std::min(wait, left);
    }
    if (win16::ClockFrozen()) {
        // Virtual time: nothing passes unless the loop waits for it.
        PollWatches(0);
        if (!Win16MessageReady() && wait != WAIT_FOREVER) win16::AdvanceClock(wait);
        return;
    }
    // poll takes an int and treats a negative value as no limit, so long waits are capped and only
    // WAIT_FOREVER becomes -1.
    int ms = wait == WAIT_FOREVER ? -1 : static_cast<int>(std::min<DWORD>(wait, 0x7FFFFFFF));
    PollWatches(ms);
}
