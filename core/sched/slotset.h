// ySlotSet: the notification slots by which a posted message finds its notifier.
#pragma once

#include <cstdint>

#include "core/sched/brngeneral.h"
#include "core/sched/notifier.h"
#include "framework/object.h"

class cApplication;

class ySlotSet : public cObject {
public:
    static constexpr uint16_t kSlots = 100;
    enum State : uint8_t { kFree = 0, kReserved = 1, kFilled = 2 };

    ySlotSet();
    ~ySlotSet() override; // deletes the notifiers still held
    ySlotSet(const ySlotSet&) = delete;
    ySlotSet& operator=(const ySlotSet&) = delete;

    // The first free slot, now reserved; xBrnGeneral 13288 when none is free.
    uint16_t Reserve();
    // Puts the notifier into a reserved slot; xBrnGeneral 13290 for any other slot number.
    int16_t Fill(yMsgNotifier* n, uint16_t slot);
    // The notifier of a filled slot, which becomes free; xBrnGeneral 13289 otherwise.
    yMsgNotifier* Take(uint16_t slot);
    // Frees the slot and returns what it held; a number that names no slot does nothing.
    yMsgNotifier* Release(uint16_t slot);

    State StateOf(uint16_t slot) const {
        return slot < kSlots ? static_cast<State>(states_[slot]) : kFree;
    }

    DECLARE_CLASS_IDENTITY()

private:
    yMsgNotifier** notifiers_;
    uint8_t* states_;
};

// The same on the registry's slot set; the application argument is not used.
uint16_t ReserveSlot(cApplication* app);
int16_t FillSlot(yMsgNotifier* n, uint16_t slot, cApplication* app);
// Releases the slot, deletes its notifier and drops a wake message for it still queued, so
// that a late completion cannot wake the chore that reserves the slot next.
void ReleaseSlot(uint16_t slot, cApplication* app);
