// The process-wide services of the upgrade program, which has no client and no registry of its
// own making: SchedulerSystem owns the schedulers and the slot set and drives them from a timer
// and two registered messages to a hidden window; CommEnvironment owns the profile object and
// the comm subsystem object and hears the login's outcome.
#pragma once

#include <cstdint>

#include "net/css/css.h"
#include "win16/types.h"

class yAsynScheduler;
class yAsynCommScheduler;
class ySlotSet;
class cIniFile;

class SchedulerSystem {
public:
    SchedulerSystem();
    ~SchedulerSystem();
    SchedulerSystem(const SchedulerSystem&) = delete;
    SchedulerSystem& operator=(const SchedulerSystem&) = delete;

    static SchedulerSystem* Instance();
    static HWND GetWindow();
    yAsynScheduler* GetScheduler() const { return scheduler_; }
    yAsynCommScheduler* GetCommScheduler() const { return commScheduler_; }
    ySlotSet* GetSlotSet() const { return slots_; }
    UINT SlotMessage() const { return slotMessage_; }
    UINT CommMessage() const { return commMessage_; }
    UINT Interval() const { return interval_; }
    uint16_t DispatchDepth() const { return depth_; }

    // Delivers one registered message: the comm message runs the chore wParam names, the slot
    // message calls and deletes the notifier of slot wParam.
    void DispatchSchedulerMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Serves waiting comm messages, then slot messages, ahead of the rest of the queue.
    void PumpSchedulerMessages();
    // One scheduler cycle (the timer's work).
    void Tick();

    // Called when a chore or notifier threw; the upgrade program turns it into a failed step.
    static void SetFaultHandler(void (*handler)(const char* what));

private:
    yAsynScheduler* scheduler_ = nullptr;
    yAsynCommScheduler* commScheduler_ = nullptr;
    ySlotSet* slots_ = nullptr;
    UINT slotMessage_ = 0;
    UINT commMessage_ = 0;
    uint16_t depth_ = 0;
    bool ticking_ = false;
    HWND window_ = 0;
    UINT timer_ = 0;
    UINT interval_ = 150;
};

class CommEnvironment : public yCommOwner {
public:
    // profilePath: the profile file the comm subsystem reads ([COMM]); it is set before the
    // comm subsystem object is made.
    explicit CommEnvironment(const char* profilePath);
    ~CommEnvironment() override;
    CommEnvironment(const CommEnvironment&) = delete;
    CommEnvironment& operator=(const CommEnvironment&) = delete;

    virtual void Connected(int16_t status);
    virtual void Disconnected();

    static CommEnvironment* Instance();
    // Null when the stack library could not be loaded.
    yCSS* Css() const { return css_; }
    cIniFile* Profile() const { return profile_; }

    void OnStackStartFailed(int16_t reason) override;
    void OnLoginReply(uint16_t status) override;
    void OnSessionClosed() override;
    yCommMonitor* Monitor() override { return nullptr; }

private:
    cIniFile* profile_ = nullptr;
    yCSS* css_ = nullptr;
};

uint16_t UpgradeClientVersion();
