// yBrnMsg: the record of a window message by which a completion finds its chore again.
#pragma once

#include "core/sched/yobject.h"
#include "win16/types.h"

inline constexpr UINT kBrnMsgWake = 0x0601;  // idle scheduler, wParam = notification slot
inline constexpr UINT kBrnMsgEvent = 0x0602; // comm scheduler, wParam = chore id

// Where the schedulers' messages go: by default the application's main window, with the two
// numbers above. A program without an application binds a window of its own and its own
// numbers (0 for the window returns to the default); records keep the default numbers and
// are translated when posted.
void BindSchedulerMessages(HWND window, UINT wake, UINT event);
HWND SchedulerMessageWindow();
UINT WakeMessageNumber();
UINT EventMessageNumber();

class yBrnMsg : public yObject {
public:
    yBrnMsg() = default;
    ~yBrnMsg() override;

    // Posts the message to the application's main window; non-zero when posted. The window
    // field is set even when posting fails; 0 without an application or main window.
    BOOL Post();

    void SetMessage(UINT m) { message_ = m; }
    UINT GetMessage() const { return message_; }
    void SetWParam(WPARAM w) { wParam_ = w; }
    WPARAM GetWParam() const { return wParam_; }
    void SetLParam(LPARAM l) { lParam_ = l; }
    LPARAM GetLParam() const { return lParam_; }
    HWND GetWindow() const { return window_; }

    DECLARE_CLASS_IDENTITY()

private:
    HWND window_ = 0;
    UINT message_ = kBrnMsgWake;
    WPARAM wParam_ = 0;
    LPARAM lParam_ = 0;
};
