// The comm scheduler: chores run when a wake request names them.
#include <gtest/gtest.h>

#include "core/sched/brngeneral.h"
#include "core/sched/commsched.h"
#include "sched_fixture.h"

namespace {

using schedtest::ScriptChore;

// Checks the scheduler that runs a chore inside Wake rather than in a later slice. The tests build
// event messages and scripted chores, tie the two by id, and then look at the data received, the
// counters and the moment of deletion. A scheduler is local to its test or block, so leaving that
// scope frees what it still holds.
yBrnMsg Event(uint16_t id, int32_t data) {
    yBrnMsg m;
    m.SetMessage(kBrnMsgEvent);
    m.SetWParam(id);
    m.SetLParam(data);
    return m;
}

// Builds a chore that returns the codes in turn and starts over after the last. ScriptChore raises
// runs before the step, so run 1 uses codes[0].
ScriptChore* Handler(uint16_t id, std::vector<uint16_t> codes, bool* deleted = nullptr) {
    auto* c = new ScriptChore(
        [codes](ScriptChore& self, int32_t, uint16_t* st) {
            st[0] = codes[static_cast<size_t>(self.runs - 1) % codes.size()];
        },
        deleted);
    c->slot = id;
    c->SetId(id);
    return c;
}

TEST(CommScheduler, ChoreRunsOnlyWhenItsIdIsWokenWithTheData) {
    yAsynCommScheduler s;
    std::vector<int32_t> got;
    const uint16_t codes[] = {CHORE_SLEEP, CHORE_YIELD, CHORE_DONE};
    auto* c = new ScriptChore([&](ScriptChore& self, int32_t data, uint16_t* st) {
        got.push_back(data);
        st[0] = codes[self.runs - 1];
    });
    c->slot = 7;
    c->SetId(7);
    s.AddChore(c);
    yBrnMsg other = Event(8, 1);
    // Wake returns 1 here although no chore has id 8; the miss shows only in the statistics.
    EXPECT_EQ(s.Wake(&other), 1);
    EXPECT_TRUE(got.empty());
    // After a sleep and after a yield alike, the next wake request runs it with its data.
    for (int32_t data : {11, 22, 33}) {
        yBrnMsg m = Event(7, data);
        EXPECT_EQ(s.Wake(&m), 1);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{11, 22, 33}));
    EXPECT_EQ(s.Waiting(), 0);
    yBrnMsg late = Event(7, 44); // done: a miss
    s.Wake(&late);
    // One miss for id 8 and one for id 7 after its chore was done.
    EXPECT_EQ(s.Stats().wakeMisses, 2);
    EXPECT_EQ(s.Stats().completions, 1);
}

// This scheduler has no nap: CHORE_NAP ends the chore just as CHORE_DELETE and the unknown code 9
// do.
TEST(CommScheduler, NapsAndUnknownCodesDeleteTheChore) {
    for (uint16_t code : {uint16_t{CHORE_NAP}, uint16_t{CHORE_DELETE}, uint16_t{9}}) {
        bool deleted = false;
        yAsynCommScheduler s;
        s.AddChore(Handler(3, {code}, &deleted));
        yBrnMsg m = Event(3, 0);
        s.Wake(&m);
        EXPECT_TRUE(deleted) << code;
        EXPECT_EQ(s.Waiting(), 0);
    }
}

TEST(CommScheduler, ThrowingChoreKeepsItsEntryUntilTheSchedulerGoes) {
    // Declared outside the inner block, since the chore's destructor writes to it when the
    // scheduler goes.
    bool deleted = false;
    {
        yAsynCommScheduler s;
        auto* c = new ScriptChore(
            [](ScriptChore&, int32_t, uint16_t*) { throw xBrnGeneral(13289); }, &deleted);
        c->slot = 5;
        s.AddChore(c);
        yBrnMsg m = Event(5, 0);
        EXPECT_THROW(s.Wake(&m), xBrnGeneral);
        EXPECT_EQ(s.Faulted(), 1);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

} // namespace
