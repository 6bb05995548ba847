// The message queue of one process: posted messages, the quit request and retrieval.
#include <deque>
#include <map>
#include <string>

#include "clock.h"
#include "desktop.h"
#include "loopinternal.h"
#include "text.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

// The quit request is a flag, not an entry in `posted`, so it takes no slot and a full queue
// cannot refuse it.
struct Queue {
    std::deque<MSG> posted;
    size_t capacity = 512;
    bool quit = false;
    int quitCode = 0;
    std::map<std::string, UINT> registered;
    UINT nextRegistered = 0xC000;
};

Queue& Q() {
    static Queue q;
    return q;
}

// The first posted message the filter lets through.
std::deque<MSG>::iterator FindPosted(const MsgFilter& f) {
    auto& posted = Q().posted;
    // On an empty queue begin() equals end(), so callers need only the one check for "nothing
    // found".
    if (f.hwnd == 0 && f.first == 0 && f.last == 0) return posted.begin();
    auto it = posted.begin();
    while (it != posted.end() && !f.Matches(it->hwnd, it->message))
        ++it;
    return it;
}

bool TakePosted(const MsgFilter& f, MSG* msg, bool remove) {
    auto& posted = Q().posted;
    auto it = FindPosted(f);
    if (it == posted.end()) return false;
    if (msg) *msg = *it;
    if (remove) {
        if (it == posted.begin())
            posted.pop_front();
        else
            posted.erase(it);
    }
    return true;
}

} // namespace

// With the capacity of 512, a message arriving while 512 wait is refused, and the caller gets
// false.
bool QueueAppend(const MSG& msg) {
    Queue& q = Q();
    if (q.posted.size() >= q.capacity) return false;
    q.posted.push_back(msg);
    return true;
}

// Looks at the same sources as PeekMessage but takes nothing and does not poll the descriptors
// itself.
bool MessageWaiting(const MsgFilter& f) {
    Queue& q = Q();
    return FindPosted(f) != q.posted.end() || (q.quit && f.Range(WM_QUIT)) ||
           TakeDueTimer(f, nullptr, false);
}

} // namespace win16

using win16::MsgFilter;
using win16::Q;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MSG m{hwnd, msg, wParam, lParam, win16::StampTicks(), {}};
    // A message without a window goes straight to this process's queue; the window table handles
    // the others.
    if (hwnd == 0) return win16::QueueAppend(m) ? TRUE : FALSE;
    return win16::Windows().Post(m) ? TRUE : FALSE;
}

// The order sets the priority: posted messages, then the quit request, then due timers. A timer is
// therefore seen only when neither of the others passes the filter.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    auto& q = Q();
    MsgFilter f{hwnd, first, last};
    bool take = (remove & PM_REMOVE) != 0;
    // Descriptors are polled at a bounded cadence while messages wait, at once when none does.
    bool polled = win16::PollIfDue();
    if (win16::TakePosted(f, msg, take)) return TRUE;
    if (!polled && win16::PollWatches(0) && win16::TakePosted(f, msg, take)) return TRUE;
    // Only the message range is tested here, so a window filter does not hold back WM_QUIT.
    if (q.quit && f.Range(WM_QUIT)) {
        if (msg) *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
        // One request yields one WM_QUIT; a peek without PM_REMOVE leaves it pending.
        if (take) q.quit = false;
        return TRUE;
    }
    return win16::TakeDueTimer(f, msg, take) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    // A local copy keeps the WM_QUIT test working when `msg` is null.
    MSG m{};
    // Each wait returns on an event or a deadline of a timer the filter lets through, so
    // messages outside the filter cannot make this spin.
    while (!PeekMessage(&m, hwnd, first, last, PM_REMOVE))
        Win16Wait(WAIT_FOREVER, hwnd, first, last);
    if (msg) *msg = m;
    return m.message == WM_QUIT ? FALSE : TRUE;
}

LONG DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    // A timer message that RunTimerProc handles stops here; otherwise it goes to the window like
    // any other.
    if (msg->message == WM_TIMER && win16::RunTimerProc(*msg)) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

// Messages already posted are still delivered first. A second call before delivery replaces the
// code: 1 and then 2 gives a single WM_QUIT with wParam 2.
void PostQuitMessage(int exitCode) {
    Q().quit = true;
    Q().quitCode = exitCode;
}

void WaitMessage() {
    Win16Wait(WAIT_FOREVER);
}

bool Win16MessageReady() {
    return win16::MessageWaiting(MsgFilter{});
}

UINT RegisterWindowMessage(LPCSTR name) {
    if (!name || !*name) return 0;
    // A nonzero number from the desktop wins; the table of this process serves only as the
    // fallback.
    if (UINT shared = win16::DesktopRegisterMessage(name)) return shared;
    auto& q = Q();
    // Lowercase keys make "Foo" and "FOO" share one number.
    std::string key = win16::ToLower(name);
    auto it = q.registered.find(key);
    if (it != q.registered.end()) return it->second;
    // Local numbers run from 0xC000 to 0xFFFE, 16383 names in all; after that new names get 0
    // while known ones still resolve.
    if (q.nextRegistered == 0xFFFF) return 0;
    return q.registered[key] = q.nextRegistered++;
}
