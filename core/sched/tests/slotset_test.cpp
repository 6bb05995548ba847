// The notification slot set and the core library's exception types.
#include <gtest/gtest.h>

#include <functional>

#include "core/module/registry.h"
#include "core/sched/slotset.h"

namespace {

// Keeps the number of live notifiers in the test's own int, so a test can see when the set deletes
// one. The int must outlive every notifier that points to it.
struct CountedNotifier : yMsgNotifier {
    explicit CountedNotifier(int* alive) : alive_(alive) { ++*alive_; }
    ~CountedNotifier() override { --*alive_; }
    int* alive_;
};

// Turns a throw into a value the test can compare: the exception's message id, or 0 when f returns
// normally. An exception outside xBrnGeneral is not caught and fails the test.
uint16_t ThrownId(const std::function<void()>& f) {
    try {
        f();
    } catch (const xBrnGeneral& e) {
        EXPECT_EQ(e.SecondValue(), 0);
        return e.MessageId();
    }
    return 0;
}

TEST(SlotSet, ReservesTheLowestFreeSlotUntilAllHundredAreTaken) {
    ySlotSet s;
    EXPECT_EQ(s.Reserve(), 0);
    EXPECT_EQ(s.Reserve(), 1);
    yWakeNotifier n;
    s.Fill(&n, 0);
    // Taking empties the slot, so 0 is the lowest free one again. It also gets the stack object n
    // out of the set, which deletes whatever it still holds when it goes.
    EXPECT_EQ(s.Take(0), &n);
    EXPECT_EQ(s.Reserve(), 0);
    for (int i = 2; i < 100; ++i)
        ASSERT_EQ(s.Reserve(), i);
    EXPECT_EQ(ThrownId([&] { s.Reserve(); }), kMsgSlotsExhausted);
}

TEST(SlotSet, WrongStatesAndNumbersThatNameNoSlot) {
    int alive = 0;
    ySlotSet s;
    s.Reserve(); // 0 reserved
    auto* first = new CountedNotifier(&alive);
    s.Reserve(); // 1 filled
    s.Fill(first, 1);
    // This one may live on the stack only because each Fill below is refused; a set that accepted
    // it would later delete it.
    CountedNotifier extra(&alive);
    struct Case {
        const char* what;
        std::function<void()> op;
        uint16_t id;
    } cases[] = {
        {"fill free", [&] { s.Fill(&extra, 2); }, kMsgSlotNotReserved},
        {"fill filled", [&] { s.Fill(&extra, 1); }, kMsgSlotNotReserved},
        {"fill 100", [&] { s.Fill(&extra, 100); }, kMsgSlotNotReserved},
        {"fill 255", [&] { s.Fill(&extra, 255); }, kMsgSlotNotReserved},
        {"fill socket", [&] { s.Fill(&extra, 0x1234); }, kMsgSlotNotReserved},
        {"take reserved", [&] { s.Take(0); }, kMsgSlotNotFilled},
        {"take free", [&] { s.Take(5); }, kMsgSlotNotFilled},
        {"take 100", [&] { s.Take(100); }, kMsgSlotNotFilled},
        {"take 255", [&] { s.Take(255); }, kMsgSlotNotFilled},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownId(c.op), c.id) << c.what;
    EXPECT_EQ(s.StateOf(1), ySlotSet::kFilled);
    // Unlike Take, Release does not throw for a number outside 0 to 99; it returns null and
    // changes no slot.
    EXPECT_EQ(s.Release(255), nullptr);
    EXPECT_EQ(s.Release(100), nullptr);
    EXPECT_EQ(s.StateOf(0), ySlotSet::kReserved);
    // A reserved slot has no notifier to hand back, so the result is null here too, yet the slot
    // becomes free.
    EXPECT_EQ(s.Release(0), nullptr);
    EXPECT_EQ(s.StateOf(0), ySlotSet::kFree);
    // Slot 1 keeps its first notifier; the set deletes it when it goes.
    EXPECT_EQ(alive, 2);
}

TEST(SlotSet, NotifiersLeftInSlotsGoWithTheSet) {
    int alive = 0;
    {
        ySlotSet s;
        for (int i = 0; i < 3; ++i)
            s.Fill(new CountedNotifier(&alive), s.Reserve());
        // Take passes ownership to the caller, hence the delete. Of the three notifiers, those in
        // slots 0 and 2 remain for the set's destructor.
        delete s.Take(1);
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
}

TEST(SlotSet, RegistryFunctionsWorkOnTheRegisteredSet) {
    int alive = 0;
    ySlotSet s;
    SetSlotSet(&s);
    uint16_t slot = ReserveSlot(nullptr);
    EXPECT_EQ(FillSlot(new CountedNotifier(&alive), slot, nullptr), 0);
    // The registry function deletes the notifier itself, where the set's own Release returns a
    // pointer to the caller.
    ReleaseSlot(slot, nullptr);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(s.StateOf(slot), ySlotSet::kFree);
    ReleaseSlot(255, nullptr); // names no slot: nothing happens
    // The set is a local, so it is unregistered before it goes. With no set registered, reserving
    // fails with the same id as a full set.
    SetSlotSet(nullptr);
    EXPECT_EQ(ThrownId([] { ReserveSlot(nullptr); }), kMsgSlotsExhausted);
}

TEST(BrnExceptions, RegisteredAtLoadBelowTheFrameworkRoot) {
    const cExceptionType* types[] = {xBrnReserved1::TypeRecord(), xBrnReserved2::TypeRecord(),
                                     xBrnReserved3::TypeRecord(), xBrnReserved4::TypeRecord()};
    EXPECT_TRUE(IsExceptionTypeRegistered(xBrnGeneral::TypeRecord()));
    EXPECT_EQ(xBrnGeneral::TypeRecord()->parent, xGeneral::TypeRecord());
    for (const cExceptionType* t : types) {
        EXPECT_TRUE(IsExceptionTypeRegistered(t));
        EXPECT_EQ(t->parent, xBrnGeneral::TypeRecord());
    }
    try {
        // Thrown as the derived type and caught as the root, the exception still reports its own
        // type record, from which IsKindOf reaches xBrnGeneral.
        throw xBrnReserved3(13288);
    } catch (const xGeneral& e) {
        EXPECT_TRUE(IsKindOf(e.Type(), xBrnGeneral::TypeRecord()));
    }
}

} // namespace
