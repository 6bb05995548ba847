// The upgrade program's scheduler binding and comm environment.
#include "upgrade/kvasystm.h"

#include <exception>

#include "core/module/registry.h"
#include "core/sched/brngeneral.h"
#include "core/sched/commsched.h"
#include "core/sched/notifier.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/exception.h"
#include "framework/inifile.h"
#include "win16/kernel.h"
#include "win16/module.h"
#include "win16/msgbox.h"
#include "win16/program.h"
#include "win16/user.h"

namespace {

// Turns timer ticks and window messages into scheduler work, and passes the comm subsystem's
// events to overridable hooks. A tick runs one cycle of the general scheduler; a registered
// message wakes a comm chore or a slot's notifier, whether it comes through the hidden window or
// is fetched early by PumpSchedulerMessages. The window and timer procedures find their object
// through g_system, so they serve one SchedulerSystem at a time. Both paths run inside Guarded,
// which hands exceptions to the fault handler.
SchedulerSystem* g_system = nullptr;
CommEnvironment* g_environment = nullptr;
void (*g_faultHandler)(const char*) = nullptr;

constexpr const char* kWindowClass = "Tovik:BrKVA:MsgRWd";
constexpr const char* kSchedulerProfile = "KVA_app0.ini";
constexpr UINT kNoYield = 0x0002;

// With no handler set the fault is dropped. The handler itself must not throw, as Guarded does not
// catch what leaves its own catch clauses.
void Fault(const char* what) {
    if (g_faultHandler) g_faultHandler(what);
}

// Runs work; anything it throws becomes a fault of the upgrade, never an exception out of a
// window procedure or timer.
template <typename F> void Guarded(F work) {
    try {
        work();
    } catch (const xGeneral& e) {
        Fault(e.What());
    } catch (const std::exception& e) {
        Fault(e.what());
    } catch (...) {
        Fault("unknown exception");
    }
}

LRESULT SchedulerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    SchedulerSystem* s = g_system;
    if (s && (msg == s->SlotMessage() || msg == s->CommMessage())) {
        s->DispatchSchedulerMessage(msg, wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void SchedulerTimerProc(HWND, UINT, UINT, DWORD) {
    if (g_system) g_system->Tick();
}

} // namespace

SchedulerSystem::SchedulerSystem() {
    if (g_system)
        MessageBox(0, "Dvl Err", "Max 1 schd syst should be created.", MB_OK | MB_TASKMODAL);
    g_system = this;
    slots_ = new ySlotSet;
    scheduler_ = new yAsynScheduler;
    commScheduler_ = new yAsynCommScheduler;
    UINT ivl = GetPrivateProfileInt("Sched", "Ivl", 150, kSchedulerProfile);
    interval_ = ivl ? ivl : 1;
    UINT q = GetPrivateProfileInt("Sched", "q", 0, kSchedulerProfile);
    scheduler_->SetQuantum(q ? q : 2);
    scheduler_->SetStatsPeriod(
        static_cast<uint16_t>(GetPrivateProfileInt("Sched", "lsf", 100, kSchedulerProfile)));
    slotMessage_ = RegisterWindowMessage("Tovik:BrKVA:RegSchd");
    commMessage_ = RegisterWindowMessage("Tovik:BrKVA:CmmSchd");

    WNDCLASS wc{};
    wc.lpfnWndProc = SchedulerWndProc;
    wc.hInstance = ThisModuleInstance();
    wc.lpszClassName = kWindowClass;
    RegisterClass(&wc); // kept from an earlier object of this process
    window_ = CreateWindow(kWindowClass, kWindowClass, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                           CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, ThisModuleInstance(), nullptr);
    if (!window_) MessageBox(0, "msgHwnd != NULL", "kvasystm 99", MB_OK | MB_TASKMODAL);

    SetSlotSet(slots_);
    SetScheduler(scheduler_);
    SetCommScheduler(commScheduler_);
    BindSchedulerMessages(window_, slotMessage_, commMessage_);
    timer_ = SetTimer(0, 0, interval_, SchedulerTimerProc);
}

SchedulerSystem::~SchedulerSystem() {
    // Ticks and messages are cut off first; a late one would reach a scheduler already deleted.
    if (timer_) KillTimer(0, timer_);
    BindSchedulerMessages(0, 0, 0);
    if (window_) DestroyWindow(window_);
    SetScheduler(nullptr);
    SetCommScheduler(nullptr);
    // Chores go first: a circuit's chores release their slots as they are deleted.
    delete scheduler_;
    delete commScheduler_;
    // Stays published until both schedulers are deleted, since their chores still give back slots.
    SetSlotSet(nullptr);
    delete slots_;
    if (g_system == this) g_system = nullptr;
}

SchedulerSystem* SchedulerSystem::Instance() {
    return g_system;
}

HWND SchedulerSystem::GetWindow() {
    return g_system ? g_system->window_ : 0;
}

void SchedulerSystem::SetFaultHandler(void (*handler)(const char*)) {
    g_faultHandler = handler;
}

void SchedulerSystem::DispatchSchedulerMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    ++depth_;
    Guarded([&] {
        yBrnMsg m;
        m.SetWParam(wParam);
        m.SetLParam(lParam);
        if (message == commMessage_) {
            m.SetMessage(kBrnMsgEvent);
            commScheduler_->Wake(&m);
        } else if (message == slotMessage_) {
            m.SetMessage(kBrnMsgWake);
            // A message for a slot that is not filled is dropped. The return leaves only the
            // lambda, so depth_ is still counted down.
            if (slots_->StateOf(static_cast<uint16_t>(wParam)) != ySlotSet::kFilled) return;
            yMsgNotifier* n = slots_->Take(static_cast<uint16_t>(wParam));
            if (n) {
                n->Notify(&m);
                delete n;
            }
        }
    });
    --depth_;
}

void SchedulerSystem::PumpSchedulerMessages() {
    for (;;) {
        MSG m{};
        UINT found = 0;
        // Each round looks for comm messages again, so with two comm messages and one slot message
        // waiting the order is comm, comm, slot.
        if (PeekMessage(&m, 0, commMessage_, commMessage_, PM_NOREMOVE | kNoYield))
            found = commMessage_;
        else if (PeekMessage(&m, 0, slotMessage_, slotMessage_, PM_NOREMOVE | kNoYield))
            found = slotMessage_;
        if (!found) return;
        if (!PeekMessage(&m, 0, found, found, PM_REMOVE | kNoYield)) return;
        // PeekMessage can return WM_QUIT whatever the filter. It is posted again so that the main
        // loop still sees it and can end.
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        DispatchSchedulerMessage(m.message, m.wParam, m.lParam);
    }
}

void SchedulerSystem::Tick() {
    // A box shown by a chore runs a modal loop that serves timers: the cycle under way is not
    // entered again from there.
    if (ticking_) return;
    ticking_ = true;
    Guarded([&] { scheduler_->Run(); });
    // Reached even if a chore throws, as Guarded swallows the exception; with the flag left set no
    // later tick would run.
    ticking_ = false;
}

CommEnvironment::CommEnvironment(const char* profilePath) {
    g_environment = this;
    profile_ = new cIniFile(profilePath);
    SetIniFile(profile_);
    try {
        css_ = new yCSS(this);
    } catch (const xGeneral&) {
        css_ = nullptr; // reported as a stack that cannot start when the login begins
    }
    SetCommSubsystem(css_);
}

CommEnvironment::~CommEnvironment() {
    SetCommSubsystem(nullptr);
    if (css_) {
        // Events raised from here on reach this class's own empty Connected and Disconnected,
        // since any derived part is already destroyed.
        css_->StopStack();
        css_->SetHangup(1); // frees the stack library with the object
        delete css_;
    }
    // The profile goes after css_, which reads its settings from it.
    SetIniFile(nullptr);
    delete profile_;
    if (g_environment == this) g_environment = nullptr;
}

CommEnvironment* CommEnvironment::Instance() {
    return g_environment;
}

// These do nothing here; a derived class overrides them to learn the login's outcome.
void CommEnvironment::Connected(int16_t) {}
void CommEnvironment::Disconnected() {}

void CommEnvironment::OnStackStartFailed(int16_t) {
    Connected(-1);
}

void CommEnvironment::OnLoginReply(uint16_t status) {
    // 0xFFFF becomes -1, the value OnStackStartFailed reports; a status such as 5 stays 5.
    Connected(static_cast<int16_t>(status));
}

void CommEnvironment::OnSessionClosed() {
    Disconnected();
}

uint16_t UpgradeClientVersion() {
    return 3;
}
