// Placeholders of the schedulers and the slot set: enough for start-up and the message path.
#include <vector>

#include "core/module/registry.h"
#include "core/sched/commsched.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/application.h"

// Answers scheduler calls without running any work, while the slot set keeps real state. Both
// schedulers delete a chore as soon as it is added and ignore wake requests. A slot moves from 0
// (free) to 1 with Reserve and to 2 with Fill, and Take or Release brings it back to 0.
DEFINE_CLASS_IDENTITY(yAsynScheduler, cIdleChore)
DEFINE_CLASS_IDENTITY(yAsynCommScheduler, cChore)
DEFINE_CLASS_IDENTITY(ySlotSet, cObject)

yAsynScheduler::yAsynScheduler() = default;
yAsynScheduler::~yAsynScheduler() {
    // Leaves the application's chores before the object goes, so that no pointer to it stays
    // behind there.
    if (cApplication* app = GetApplication()) app->RemoveChore(this);
}
int yAsynScheduler::Run() { return 1; }
// The chore is gone on return, so the caller must not use it afterwards.
void yAsynScheduler::AddChore(yMsgChore* chore) { delete chore; }
void yAsynScheduler::Wake(yBrnMsg*) {}

yAsynCommScheduler::yAsynCommScheduler() = default;
yAsynCommScheduler::~yAsynCommScheduler() = default;
int yAsynCommScheduler::Run() { return 1; }
void yAsynCommScheduler::AddChore(yMsgChore* chore) { delete chore; }
int yAsynCommScheduler::Wake(yBrnMsg*) { return 1; }

ySlotSet::ySlotSet() = default;
ySlotSet::~ySlotSet() = default;
// Hands out the lowest free slot; kSlots, one past the last valid index, means that none is free.
uint16_t ySlotSet::Reserve() {
    for (uint16_t i = 0; i < kSlots; ++i)
        if (states_[i] == 0) {
            states_[i] = 1;
            return i;
        }
    return kSlots;
}
int16_t ySlotSet::Fill(yMsgNotifier* n, uint16_t slot) {
    if (slot < kSlots && states_[slot] == 1) {
        notifiers_[slot] = n;
        states_[slot] = 2;
    }
    return 0;
}
yMsgNotifier* ySlotSet::Take(uint16_t slot) {
    // A slot that is reserved but not yet filled gives null and stays reserved.
    if (slot >= kSlots || states_[slot] != 2) return nullptr;
    states_[slot] = 0;
    yMsgNotifier* n = notifiers_[slot];
    notifiers_[slot] = nullptr;
    return n;
}
// Unlike Take, this frees the slot whatever its state and returns the notifier it held.
yMsgNotifier* ySlotSet::Release(uint16_t slot) {
    if (slot >= kSlots) return nullptr;
    states_[slot] = 0;
    yMsgNotifier* n = notifiers_[slot];
    notifiers_[slot] = nullptr;
    return n;
}
