// What the message queue, the timers and the waiting code share (internal).
#pragma once

#include <exception>

#include "win16/loop.h"
#include "win16/types.h"

namespace win16 {

// A GetMessage/PeekMessage filter: a window (0 = any) and a message range (0, 0 = all).
struct MsgFilter {
    HWND hwnd = 0;
    UINT first = 0;
    UINT last = 0;
    bool Window(HWND h) const { return hwnd == 0 || hwnd == h; }
    bool Range(UINT m) const { return (first == 0 && last == 0) || (m >= first && m <= last); }
    bool Matches(HWND h, UINT m) const { return Window(h) && Range(m); }
};

// timers.cpp
void RemoveTimersOf(HWND hwnd);
// The earliest due timer the filter lets through, as a WM_TIMER message; with remove its
// period restarts (periods that passed meanwhile are coalesced into this one message).
bool TakeDueTimer(const MsgFilter& filter, MSG* msg, bool remove);
// Milliseconds until a timer the filter lets through is due (0 = due now), or WAIT_FOREVER.
DWORD TimerWait(const MsgFilter& filter);
// Calls the procedure of the timer msg came from; false when the timer has none.
bool RunTimerProc(const MSG& msg);

// queue.cpp
// True when a posted message, the quit request or a due timer passes the filter.
bool MessageWaiting(const MsgFilter& filter);

// wait.cpp
// Polls the watched descriptors and children for up to timeoutMs (-1 = no limit) and runs the
// callbacks of those ready; true when any was.
bool PollWatches(int timeoutMs);
// Polls (without blocking) when the cadence for a busy queue says so; true when it polled.
bool PollIfDue();
// One round of blocking for up to waitMs (WAIT_FOREVER = no deadline), in the clock's way:
// on the frozen clock the descriptors get a short real interval, then virtual time moves to
// the deadline. True when a descriptor or child was ready.
bool WaitRound(DWORD waitMs);

// Runs f inside the loop's error boundary; false when it threw.
template <typename F> bool Guarded(F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        Win16ReportException(std::current_exception());
        return false;
    }
}

} // namespace win16
