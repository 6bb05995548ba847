// Circuit tasks: arming, the wake-up data a completion brings, aborting.
#include "net/task/task.h"

#include "net_fixture.h"

namespace {

struct Wake {
    uint16_t state;
    int32_t data;
};

// Arms and sleeps in state 1; records the state and data of its next run, then ends.
class Sleeper : public yCircuitTask {
public:
    explicit Sleeper(std::vector<Wake>* woken) : woken_(woken) {}
    void Process(int32_t data, uint16_t* status) override {
        if (state == 1) {
            Arm();
            state = 2;
            status[0] = CHORE_SLEEP;
            return;
        }
        woken_->push_back({state, data});
        status[0] = CHORE_DONE;
    }

private:
    std::vector<Wake>* woken_;
};

class CircuitTask : public nettest::LoopFixture {
protected:
    // Adds a sleeper and runs it until it sleeps armed.
    Sleeper* Armed() {
        auto* t = new Sleeper(&woken_);
        GetScheduler()->AddChore(t);
        EXPECT_TRUE(RunUntil([&] { return t->IsArmed(); }));
        EXPECT_EQ(GetSlotSet()->StateOf(t->slot), ySlotSet::kFilled);
        EXPECT_EQ(t->Message()->GetWParam(), t->slot);
        return t;
    }
    std::vector<Wake> woken_;
};

TEST_F(CircuitTask, CompletionWakesWithStatusAndSize) {
    struct Case {
        int16_t status, size;
        int32_t data;
    };
    const Case cases[] = {
        {0, 10, 0x0000000A},
        {-1, 0, static_cast<int32_t>(0xFFFF0000)},
        {-1, -1, RESERVED_VALUE_FOR_TIMEOUT}, // the same value as a time-out
        {-54, 300, static_cast<int32_t>(0xFFCA012C)},
    };
    for (const Case& c : cases) {
        Sleeper* t = Armed();
        uint16_t slot = t->slot;
        woken_.clear();
        t->Callback()->Notify(c.status, c.size, nullptr);
        ASSERT_TRUE(RunUntil([&] { return !woken_.empty(); }));
        EXPECT_EQ(woken_[0].state, 2);
        EXPECT_EQ(woken_[0].data, c.data);
        EXPECT_EQ(GetSlotSet()->StateOf(slot), ySlotSet::kFree);
    }
}

TEST_F(CircuitTask, AbortWakesAnArmedTaskAndOnlyMarksAnIdleOne) {
    Sleeper* t = Armed();
    t->Abort();
    EXPECT_FALSE(t->IsArmed());
    ASSERT_TRUE(RunUntil([&] { return !woken_.empty(); }));
    EXPECT_EQ(woken_[0].state, kTaskAborted);
    EXPECT_EQ(woken_[0].data, 0);

    std::vector<Wake> none;
    Sleeper idle(&none);
    idle.Abort();
    EXPECT_EQ(idle.state, kTaskAborted);
    MSG m{};
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
}

// One wake-up per armed slot: a second completion, or an abort, while the first wake-up is on
// its way posts nothing that would reach a slot already used.
TEST_F(CircuitTask, OneWakeUpPerArm) {
    Sleeper* t = Armed();
    t->Callback()->Notify(0, 5, nullptr);
    t->Callback()->Notify(-1, 0, nullptr);
    t->Abort();
    ASSERT_TRUE(RunUntil([&] { return !woken_.empty(); }));
    Pump(50);
    EXPECT_EQ(app_.exceptions, 0);
    ASSERT_EQ(woken_.size(), 1u);
    EXPECT_EQ(woken_[0].state, kTaskAborted);
    EXPECT_EQ(woken_[0].data, 5);
    for (uint16_t s = 0; s < ySlotSet::kSlots; ++s)
        EXPECT_EQ(GetSlotSet()->StateOf(s), ySlotSet::kFree) << s;
}

// A slot set with no free slot: Arm throws and leaves no notifier behind.
TEST_F(CircuitTask, ArmWithoutAFreeSlotThrows) {
    std::vector<uint16_t> taken;
    for (int i = 0; i < ySlotSet::kSlots; ++i)
        taken.push_back(GetSlotSet()->Reserve());
    Sleeper t(&woken_);
    try {
        t.Arm();
        ADD_FAILURE() << "no exception";
    } catch (const xBrnGeneral& e) {
        EXPECT_EQ(e.MessageId(), kMsgSlotsExhausted);
    }
    EXPECT_FALSE(t.IsArmed());
    for (uint16_t s : taken)
        GetSlotSet()->Release(s);
}

} // namespace
