// The notification slot set and the core library's general exception.
#include "core/sched/slotset.h"

#include <string>
#include <vector>

#include "core/module/registry.h"
#include "core/sched/brnmsg.h"
#include "framework/application.h"
#include "win16/user.h"

// Hands out numbered slots that tie a posted message to its notifier. A slot goes from free to
// reserved to filled, and back to free through Take or Release; a step out of order in Fill or
// Take throws xBrnGeneral. The set owns a notifier from Fill until one of those two returns it to
// the caller. The free functions do the same on the registry's set, and ReleaseSlot also clears
// the wake messages still queued for the slot.
DEFINE_CLASS_IDENTITY(ySlotSet, cObject)

xBrnGeneral::xBrnGeneral(uint16_t messageId, uint16_t secondValue)
    : xGeneral("core services error " + std::to_string(messageId)), messageId_(messageId),
      secondValue_(secondValue) {}

xBrnGeneral::~xBrnGeneral() = default;

const cExceptionType* xBrnGeneral::TypeRecord() {
    // A function-local static is built on first use, so the parent's record exists before this one
    // points to it, whatever the order of static initialisation.
    static const cExceptionType t{"xBrnGeneral", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xBrnGeneral::Type() const {
    return TypeRecord();
}

#define DEFINE_BRN_EXCEPTION(Name)                                                                 \
    const cExceptionType* Name::TypeRecord() {                                                     \
        static const cExceptionType t{#Name, xBrnGeneral::TypeRecord()};                           \
        return &t;                                                                                 \
    }                                                                                              \
    const cExceptionType* Name::Type() const {                                                     \
        return TypeRecord();                                                                       \
    }

DEFINE_BRN_EXCEPTION(xBrnReserved1)
DEFINE_BRN_EXCEPTION(xBrnReserved2)
DEFINE_BRN_EXCEPTION(xBrnReserved3)
DEFINE_BRN_EXCEPTION(xBrnReserved4)

namespace {

// The global object below runs this constructor during static initialisation, which registers the
// types before main starts.
struct RegisterBrnTypes {
    RegisterBrnTypes() {
        RegisterExceptionType(xBrnGeneral::TypeRecord());
        RegisterExceptionType(xBrnReserved1::TypeRecord());
        RegisterExceptionType(xBrnReserved2::TypeRecord());
        RegisterExceptionType(xBrnReserved3::TypeRecord());
        RegisterExceptionType(xBrnReserved4::TypeRecord());
    }
} g_registerBrnTypes;

// Removes a queued wake message of the slot from the main window's queue. The other wake
// messages are posted again in their order.
void DropQueuedWake(uint16_t slot) {
    HWND hwnd = SchedulerMessageWindow();
    UINT wake = WakeMessageNumber();
    MSG m{};
    // With a null window PeekMessage would look at the messages of any window of the thread, so
    // that case ends here. The peek without removal leaves the queue untouched when no wake is
    // waiting.
    if (!hwnd || !PeekMessage(&m, hwnd, wake, wake, PM_NOREMOVE)) return;
    std::vector<MSG> keep;
    // The queue is emptied before anything is posted again. Posting inside this loop would feed it
    // its own messages without end.
    while (PeekMessage(&m, hwnd, wake, wake, PM_REMOVE))
        if (m.wParam != slot) keep.push_back(m);
    for (const MSG& k : keep)
        PostMessage(k.hwnd, k.message, k.wParam, k.lParam);
}

} // namespace

// The empty parentheses zero both arrays, which makes the notifiers null and the states kFree.
ySlotSet::ySlotSet() : notifiers_(new yMsgNotifier*[kSlots]()), states_(new uint8_t[kSlots]()) {}

ySlotSet::~ySlotSet() {
    for (uint16_t i = 0; i < kSlots; ++i)
        delete notifiers_[i];
    delete[] notifiers_;
    delete[] states_;
}

// Picks the lowest free number, so a slot just released can be handed out again at once.
uint16_t ySlotSet::Reserve() {
    for (uint16_t i = 0; i < kSlots; ++i)
        if (states_[i] == kFree) {
            states_[i] = kReserved;
            return i;
        }
    throw xBrnGeneral(kMsgSlotsExhausted);
}

int16_t ySlotSet::Fill(yMsgNotifier* n, uint16_t slot) {
    if (slot >= kSlots || states_[slot] != kReserved) throw xBrnGeneral(kMsgSlotNotReserved);
    notifiers_[slot] = n;
    states_[slot] = kFilled;
    return 0;
}

// Insists on a filled slot, while Release accepts any state and returns null for a slot that was
// merely reserved. Either way the caller must delete what it gets.
yMsgNotifier* ySlotSet::Take(uint16_t slot) {
    if (slot >= kSlots || states_[slot] != kFilled) throw xBrnGeneral(kMsgSlotNotFilled);
    return Release(slot);
}

yMsgNotifier* ySlotSet::Release(uint16_t slot) {
    if (slot >= kSlots) return nullptr;
    yMsgNotifier* n = notifiers_[slot];
    notifiers_[slot] = nullptr;
    states_[slot] = kFree;
    return n;
}

uint16_t ReserveSlot(cApplication*) {
    ySlotSet* set = GetSlotSet();
    if (!set) throw xBrnGeneral(kMsgSlotsExhausted);
    return set->Reserve();
}

int16_t FillSlot(yMsgNotifier* n, uint16_t slot, cApplication*) {
    ySlotSet* set = GetSlotSet();
    if (!set) throw xBrnGeneral(kMsgSlotNotReserved);
    return set->Fill(n, slot);
}

void ReleaseSlot(uint16_t slot, cApplication*) {
    ySlotSet* set = GetSlotSet();
    if (!set || slot >= ySlotSet::kSlots) return;
    // Deleting null is harmless, so a slot reserved but not yet filled can be released too.
    delete set->Release(slot);
    DropQueuedWake(slot);
}
