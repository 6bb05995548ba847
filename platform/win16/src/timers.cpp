// Timers of one process: delivered as coalesced WM_TIMER messages when the queue is empty.
#include <algorithm>
#include <vector>

#include "loopinternal.h"
#include "win16/handletable.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

struct Timer {
    HWND hwnd;
    UINT id; // the caller's id, or the table's handle for a timer without a window
    UINT elapse;
    TIMERPROC proc;
    DWORD due;
};

HandleTable<Timer>& T() {
    static HandleTable<Timer> t(1, 0xFFFF);
    return t;
}

// Signed distance from now to a deadline, so that timers survive the tick count's wrap.
int32_t Until(DWORD due, DWORD now) {
    return static_cast<int32_t>(due - now);
}

Timer* Lookup(HWND hwnd, UINT id, uint16_t* handle = nullptr) {
    for (auto& [h, t] : T())
        if (t.hwnd == hwnd && t.id == id) {
            if (handle) *handle = h;
            return &t;
        }
    return nullptr;
}

} // namespace

void RemoveTimersOf(HWND hwnd) {
    std::vector<uint16_t> gone;
    for (auto& [h, t] : T())
        if (t.hwnd == hwnd) gone.push_back(h);
    for (uint16_t h : gone)
        T().Remove(h);
}

bool TakeDueTimer(const MsgFilter& filter, MSG* msg, bool remove) {
    if (!filter.Range(WM_TIMER) || T().Size() == 0) return false;
    DWORD now = GetTickCount();
    Timer* best = nullptr;
    for (auto& [h, t] : T())
        if (filter.Window(t.hwnd) && Until(t.due, now) <= 0 &&
            (!best || Until(t.due, best->due) < 0))
            best = &t;
    if (!best) return false;
    if (msg) *msg = MSG{best->hwnd, WM_TIMER, static_cast<WPARAM>(best->id), 0, now, {}};
    if (remove) best->due = now + best->elapse;
    return true;
}

DWORD TimerWait(const MsgFilter& filter) {
    if (!filter.Range(WM_TIMER) || T().Size() == 0) return WAIT_FOREVER;
    DWORD now = GetTickCount();
    DWORD wait = WAIT_FOREVER;
    for (auto& [h, t] : T()) {
        if (!filter.Window(t.hwnd)) continue;
        int32_t d = Until(t.due, now);
        wait = std::min(wait, d <= 0 ? 0u : static_cast<DWORD>(d));
    }
    return wait;
}

bool RunTimerProc(const MSG& msg) {
    Timer* t = Lookup(msg.hwnd, msg.wParam);
    if (!t || !t->proc) return false;
    TIMERPROC proc = t->proc;
    UINT id = t->id;
    proc(msg.hwnd, WM_TIMER, id, GetTickCount());
    return true;
}

} // namespace win16

using win16::T;

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, TIMERPROC proc) {
    if (hwnd && !IsWindow(hwnd)) return 0;
    if (elapse == 0) elapse = 1;
    DWORD due = GetTickCount() + elapse;
    if (hwnd) {
        if (win16::Timer* t = win16::Lookup(hwnd, id)) {
            *t = win16::Timer{hwnd, id, elapse, proc, due};
            return 1;
        }
        return T().Add(win16::Timer{hwnd, id, elapse, proc, due}) ? 1 : 0;
    }
    // Without a window the id is chosen here: the table's handle.
    uint16_t h = T().Add(win16::Timer{0, 0, elapse, proc, due});
    if (win16::Timer* t = T().Find(h)) t->id = h;
    return h;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    uint16_t h = 0;
    if (!win16::Lookup(hwnd, id, &h)) return FALSE;
    T().Remove(h);
    return TRUE;
}
