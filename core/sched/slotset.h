// ySlotSet: the notification slots (placeholder until the scheduler lands).
#pragma once

#include <cstdint>

#include "core/sched/notifier.h"
#include "framework/object.h"

class ySlotSet : public cObject {
public:
    static constexpr int kSlots = 100;
    ySlotSet();
    ~ySlotSet() override;
    uint16_t Reserve();
    int16_t Fill(yMsgNotifier* n, uint16_t slot);
    yMsgNotifier* Take(uint16_t slot);
    yMsgNotifier* Release(uint16_t slot);
    DECLARE_CLASS_IDENTITY()

private:
    yMsgNotifier* notifiers_[kSlots] = {};
    uint8_t states_[kSlots] = {};
};
