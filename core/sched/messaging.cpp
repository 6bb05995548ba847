// Chores, messages and notifiers.
#include "core/module/registry.h"
#include "core/sched/brnmsg.h"
#include "core/sched/chore.h"
#include "core/sched/notifier.h"
#include "core/sched/scheduler.h"
#include "core/sched/subsystem.h"
#include "core/sched/yobject.h"
#include "framework/application.h"

// Supplies the default behaviour of chores and notifiers and posts completions as window messages.
// Post chooses the window and translates the message number at the moment of posting, using the
// binding that BindSchedulerMessages keeps for the whole process. A wake notifier hands its
// message on to whichever idle scheduler is registered at that time.
DEFINE_CLASS_IDENTITY(yObject, cObject)
DEFINE_CLASS_IDENTITY(yBrnMsg, yObject)
DEFINE_CLASS_IDENTITY(yMsgChore, cObject)
DEFINE_CLASS_IDENTITY(yMsgNotifier, yObject)
DEFINE_CLASS_IDENTITY(yWakeNotifier, yMsgNotifier)
DEFINE_CLASS_IDENTITY(ySubsystemInit, cObject)

yObject::~yObject() = default;
yBrnMsg::~yBrnMsg() = default;

namespace {
HWND g_boundWindow = 0;
UINT g_wakeMessage = kBrnMsgWake;
UINT g_eventMessage = kBrnMsgEvent;
} // namespace

void BindSchedulerMessages(HWND window, UINT wake, UINT event) {
    g_boundWindow = window;
    // Without a window the given numbers are ignored: BindSchedulerMessages(0, 5, 6) restores
    // 0x0601 and 0x0602.
    g_wakeMessage = window ? wake : kBrnMsgWake;
    g_eventMessage = window ? event : kBrnMsgEvent;
}

HWND SchedulerMessageWindow() {
    // A bound window wins over the application's. The fallback is looked up at each call, so a
    // main window created later is found.
    if (g_boundWindow) return g_boundWindow;
    cApplication* app = GetApplication();
    cWindow* main = app ? app->MainWindow() : nullptr;
    return main ? main->Handle() : 0;
}

UINT WakeMessageNumber() {
    return g_wakeMessage;
}

UINT EventMessageNumber() {
    return g_eventMessage;
}

BOOL yBrnMsg::Post() {
    window_ = SchedulerMessageWindow();
    if (!window_) return 0;
    // The record is compared with the default numbers, not the bound ones. With wake bound to
    // 0x0700, a record of 0x0601 goes out as 0x0700, while one of 0x0900 goes out unchanged.
    UINT m = message_ == kBrnMsgWake ? g_wakeMessage
             : message_ == kBrnMsgEvent ? g_eventMessage
                                        : message_;
    return PostMessage(window_, m, wParam_, lParam_);
}

// Each chore owns one message for its whole life; SetId and GetId go straight through the pointer,
// so it must never be null.
yMsgChore::yMsgChore() : message_(new yBrnMsg) {}
yMsgChore::~yMsgChore() {
    delete message_;
}

int32_t yMsgChore::Completed() {
    return 0;
}

int32_t yMsgChore::Run(int32_t data, uint16_t* status) {
    // A chore that does not override Run finishes in its first step.
    if (status) status[0] = CHORE_DONE;
    return data;
}

void yMsgChore::Cancelled() {}

yMsgNotifier::~yMsgNotifier() = default;
void yMsgNotifier::Notify(yBrnMsg*) {}
void yMsgNotifier::SetValue(int32_t v) {
    value_ = v;
}

yWakeNotifier::~yWakeNotifier() = default;

void yWakeNotifier::Notify(yBrnMsg* msg) {
    // With no scheduler registered, or a null message, the wake request is dropped.
    if (yAsynScheduler* s = GetScheduler(); s && msg) s->Wake(msg);
}

void yWakeNotifier::SetValue(int32_t) {
    value_ = 0;
}

ySubsystemInit::~ySubsystemInit() = default;
void ySubsystemInit::Hook1() {}
void ySubsystemInit::Hook2() {}
int32_t ySubsystemInit::Hook3(uint16_t, uint16_t, uint16_t) {
    return 0;
}
