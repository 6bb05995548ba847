// yMsgChore: the unit of scheduled work and its run contract.
#pragma once

#include <cstdint>

#include "core/sched/brnmsg.h"
#include "framework/object.h"

enum : uint16_t {
    CHORE_DONE = 0,
    CHORE_SLEEP = 1,
    CHORE_YIELD = 2,
    CHORE_DELETE = 3,
    CHORE_NAP = 4,
};

// The wake-up data of a sleeper whose time-out expired.
inline constexpr int32_t RESERVED_VALUE_FOR_TIMEOUT = -1;

// The notification slot word of a chore that holds no slot.
inline constexpr uint16_t kNoSlot = 255;

class yMsgChore : public cObject {
public:
    yMsgChore();
    ~yMsgChore() override;
    yMsgChore(const yMsgChore&) = delete;
    yMsgChore& operator=(const yMsgChore&) = delete;

    virtual int32_t Completed();
    // One step: writes status[0] (and status[1] for a nap). The scheduler presets status[0]
    // to CHORE_DONE and status[1] to 0.
    virtual int32_t Run(int32_t data, uint16_t* status);
    virtual void Cancelled();

    void SetId(uint16_t id) { message_->SetWParam(id); }
    uint16_t GetId() const { return message_->GetWParam(); }
    yBrnMsg* Message() const { return message_; }

    // Fields derived chores write directly.
    uint16_t slot = kNoSlot; // notification slot word
    void* owner = nullptr;   // foreground test of the idle scheduler
    uint16_t kind = 0;       // priority class 0-10
    uint32_t timeout = 0;    // milliseconds, 0 = none
    uint32_t sleepStart = 0; // GetTickCount at the start of the sleep

    DECLARE_CLASS_IDENTITY()

private:
    yBrnMsg* message_;
};
