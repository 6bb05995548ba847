// yCircuitTask: a chore of the idle scheduler that arms a notification slot, starts a circuit
// operation and sleeps until its completion; yTaskCallback is the callback that wakes it.
#pragma once

#include <cstdint>

#include "core/sched/chore.h"
#include "net/circuit/callback.h"
#include "win16/types.h"

class yTaskCallback;

inline constexpr uint16_t kTaskFinished = 10;
inline constexpr uint16_t kTaskAborted = 11;

class yCircuitTask : public yMsgChore {
public:
    yCircuitTask();
    ~yCircuitTask() override;

    int32_t Run(int32_t data, uint16_t* status) final;
    // One step; the base is done at once.
    virtual void Process(int32_t data, uint16_t* status);
    // Reserves and fills a slot with a wake notifier; xBrnGeneral 13288 when none is free.
    virtual void Arm();
    // Aborted state; an armed task is woken with data 0 to end.
    virtual void Abort();
    BOOL IsArmed() const { return slot != kNoSlot; }
    // One wake-up per armed slot: true (once) when one may be posted for it now. False when
    // the task is not armed or its wake-up is already on its way, which a second post would
    // only deliver to a slot already used.
    bool ClaimWakeUp();

    yTaskCallback* Callback() const { return callback_; }

    uint16_t state = 1;

    DECLARE_CLASS_IDENTITY()

protected:
    // Arm, false instead of the exception when no slot is free; an armed task stays armed.
    bool TryArm();
    // An armed task is posted its message with data and is no longer armed.
    void WakeNow(int32_t data = 0);
    // The same without the trip through the message queue: the slot is freed and the task
    // made ready at once with data; it runs on the scheduler's next turn.
    void Resume(int32_t data = 0);
    // The 200-ms nap.
    static void Nap(uint16_t* status) {
        status[0] = CHORE_NAP;
        status[1] = 2;
    }

private:
    yTaskCallback* callback_;
    bool wakePosted_ = false;
};

class yTaskCallback : public yCircuitCallback {
public:
    // With a task, a completion posts only when the task may take a wake-up (ClaimWakeUp).
    explicit yTaskCallback(yBrnMsg* taskMessage, yCircuitTask* task = nullptr);
    ~yTaskCallback() override;
    // Posts the task's message with status in the high word and size in the low word.
    void Notify(int16_t status, int16_t size, void* buffer) override;
    DECLARE_CLASS_IDENTITY()

private:
    yBrnMsg* message_;
    yCircuitTask* task_;
};

// The wake-up data of a completion.
inline constexpr int32_t TaskData(int16_t status, int16_t size) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(status)) << 16) |
                                static_cast<uint16_t>(size));
}
