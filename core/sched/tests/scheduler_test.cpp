// The idle scheduler: levels and rounds, time-outs, naps, faults, trace lines and settings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/log/log.h"
#include "core/sched/brngeneral.h"
#include "core/sched/notifier.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "sched_fixture.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace {

using schedtest::SchedFixture;
using schedtest::ScriptChore;

// Drives the idle scheduler with scripted chores on a frozen clock, so that slices, naps and
// time-outs end at exact milliseconds. The scheduler is the registry's, created by the fixture
// from an empty [Sched] section, which leaves the quantum at 1. A step takes no time unless it
// advances the clock, so a chore that keeps yielding must advance it or Run would not return. The
// scheduler owns the chores; a test whose flags are written by a chore's destructor calls Recreate
// while those flags are still alive.
class Scheduler : public SchedFixture {
protected:
    // Looked up on each use, because Recreate replaces the object.
    yAsynScheduler& S() { return *GetScheduler(); }
    // Fresh schedulers: the old ones delete their chores while the test's flags still exist.
    void Recreate() {
        DestroySchedulers(&app_);
        CreateSchedulers(&app_);
    }

    // A chore that arms a notification slot and sleeps with a time-out, and again after each
    // time-out until it has timed out `rounds` times.
    ScriptChore* Sleeper(uint32_t timeout, int rounds, int* timeouts) {
        return new ScriptChore(
            [this, rounds, timeout, timeouts](ScriptChore& c, int32_t data, uint16_t* st) {
                // The count rises only on a time-out. The first run (data 0) and a wake with other
                // data go straight on to arm a slot and sleep.
                if (data == RESERVED_VALUE_FOR_TIMEOUT && ++*timeouts >= rounds) {
                    st[0] = CHORE_DONE;
                    return;
                }
                c.slot = ReserveSlot(&app_);
                FillSlot(new yWakeNotifier, c.slot, &app_);
                c.timeout = timeout;
                // Slot, timeout and start must all be set before the step ends: the scheduler
                // files the entry by the slot and measures the time-out from this tick.
                c.sleepStart = GetTickCount();
                st[0] = CHORE_SLEEP;
            });
    }
};

TEST_F(Scheduler, AllLevelsBusyServeTheRoundOrderAndTheRoundCarriesOverBetweenRuns) {
    std::vector<int> served;
    int owner = 0;
    S().SetForeground(&owner);
    S().SetForeground(nullptr); // ignored: the owner stays
    // Each dispatch moves the run-time clock by one hundredth: five per Run at quantum 5.
    auto make = [&](int level, uint16_t kind, void* own) {
        auto* c = new ScriptChore([&served, level](ScriptChore&, int32_t, uint16_t* st) {
            served.push_back(level);
            Win16AdvanceClock(10);
            st[0] = CHORE_YIELD;
        });
        c->kind = kind;
        c->owner = own;
        S().AddChore(c);
    };
    make(0, 7, nullptr);
    make(1, 2, nullptr);
    make(2, 0, nullptr);
    make(3, 1, nullptr);
    // Kind 0 alone would mean level 2; the foreground owner lifts this chore to level 4.
    make(4, 0, &owner);
    S().SetQuantum(5);
    for (int run = 0; run < 4; ++run) {
        S().Run();
        EXPECT_EQ(served.size(), static_cast<size_t>(5 * (run + 1)));
    }
    // One round is the passes 43210, 4321, 432, 43 and 4, fifteen turns in all, and the last five
    // entries open the next round. Each Run stops after five dispatches, so the second Run begins
    // in the second pass and the third in the middle of the third.
    const std::vector<int> expected{4, 3, 2, 1, 0, 4, 3, 2, 1, 4, 3, 2, 4, 3, 4, 4, 3, 2, 1, 0};
    EXPECT_EQ(served, expected);
}

TEST_F(Scheduler, LevelOfEachKind) {
    int owner = 0;
    S().SetForeground(&owner);
    // Kind 11 is the first past the table and 0xFFFF the largest possible; both fall to level 0.
    // The owned cases show that the foreground test comes before the kind, even for kinds that
    // would run at level 0.
    struct Case {
        uint16_t kind;
        void* owner;
        uint16_t level;
    } cases[] = {{0, nullptr, 2},      {1, nullptr, 3}, {2, nullptr, 1},  {5, nullptr, 1},
                 {6, nullptr, 2},      {7, nullptr, 0}, {10, nullptr, 1}, {11, nullptr, 0},
                 {0xFFFF, nullptr, 0}, {7, &owner, 4},  {11, &owner, 4}};
    for (const Case& c : cases) {
        // The entry lives on the stack and owns its chore, so both go at the end of each pass; it
        // is never enqueued.
        yAsynQueueEntry e(new yMsgChore);
        e.chore->kind = c.kind;
        e.chore->owner = c.owner;
        EXPECT_EQ(S().PriorityOf(&e), c.level) << "kind " << c.kind;
    }
}

TEST_F(Scheduler, QuantumEndsTheSliceAndAYieldingChoreRunsOnce) {
    int runs = 0;
    S().AddChore(new ScriptChore([&](ScriptChore&, int32_t, uint16_t* st) {
        ++runs;
        // One hundredth uses up the whole quantum of 1, so the check before a second dispatch ends
        // the slice.
        Win16AdvanceClock(10);
        st[0] = CHORE_YIELD;
    }));
    S().SetQuantum(1);
    S().Run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(S().IdleWait(), 0u); // still ready
}

TEST_F(Scheduler, SleeperTimesOutWithMinusOneAndItsSlotIsFreedEveryTime) {
    // Run with WIN16_TICKS=0xFFFFF000 too: the first sleeps then span the tick count's wrap.
    int shortTimeouts = 0, timeouts = 0;
    S().AddChore(Sleeper(1000, 1, &shortTimeouts));
    S().AddChore(Sleeper(5000, 150, &timeouts));
    S().Run();
    ASSERT_EQ(S().Sleeping(), 2);
    EXPECT_EQ(S().TimedSleeps(), 2);
    // Slots are handed out from the lowest free number, so the two sleepers hold 0 and 1.
    EXPECT_EQ(GetSlotSet()->StateOf(1), ySlotSet::kFilled);
    EXPECT_EQ(S().IdleWait(), 1000u);
    S().Run(); // at once: nothing has ended
    EXPECT_EQ(shortTimeouts + timeouts, 0);
    // The short sleep ended 3999 ms ago, while the long one has 1 ms left, which is what IdleWait
    // reports below.
    Win16AdvanceClock(4999); // late for the short sleep
    S().Run();
    EXPECT_EQ(shortTimeouts, 1);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(S().IdleWait(), 1u);
    // 150 time-outs in a row: each frees its slot, so the 100 slots never run out.
    for (int i = 0; i < 150; ++i) {
        // The first pass adds the one missing millisecond. After that the chore has just gone back
        // to sleep in the preceding Run, so a full 5000 is needed.
        Win16AdvanceClock(i == 0 ? 1 : 5000);
        EXPECT_EQ(S().IdleWait(), 0u);
        S().Run();
        ASSERT_EQ(timeouts, i + 1);
    }
    EXPECT_EQ(S().Sleeping(), 0);
    EXPECT_EQ(S().TimedSleeps(), 0);
    EXPECT_EQ(GetSlotSet()->StateOf(0), ySlotSet::kFree);
    EXPECT_EQ(GetSlotSet()->StateOf(1), ySlotSet::kFree);
    EXPECT_EQ(S().IdleWait(), WAIT_FOREVER);
}

TEST_F(Scheduler, WakeOfATimedSleeperLowersTheTimedSleepsAndDeliversTheData) {
    int timeouts = 0;
    auto* c = Sleeper(5000, 1, &timeouts);
    S().AddChore(c);
    S().Run();
    yBrnMsg m;
    m.SetWParam(c->slot);
    m.SetLParam(77);
    // Does what delivery of the wake message would do: Take frees the slot and hands over the
    // notifier, which the caller then deletes. It must read c->slot before Wake resets it to
    // kNoSlot.
    delete GetSlotSet()->Take(c->slot);
    S().Wake(&m);
    EXPECT_EQ(S().TimedSleeps(), 0);
    EXPECT_EQ(S().Sleeping(), 0);
    S().Wake(&m); // nothing sleeps under it any more: a miss
    EXPECT_EQ(S().Stats().wakeMisses, 1);
    S().Run();
    // The chore can still be read here, because data 77 is no time-out and its script went back to
    // sleep instead of finishing.
    EXPECT_EQ(c->lastData, 77);
    EXPECT_EQ(c->runs, 2);
}

TEST_F(Scheduler, TimeOutDropsAQueuedWakeOfItsSlotOnly) {
    int timeouts = 0;
    auto* c = Sleeper(100, 1, &timeouts);
    S().AddChore(c);
    S().Run();
    uint16_t slot = c->slot;
    // Messages 42 and 43 name slots other than the sleeper's and surround its own in the queue, so
    // the check at the end shows that only the matching wParam is removed.
    ASSERT_TRUE(PostMessage(main_.Handle(), kBrnMsgWake, 42, 1));
    ASSERT_TRUE(PostMessage(main_.Handle(), kBrnMsgWake, slot, 2)); // a late completion
    ASSERT_TRUE(PostMessage(main_.Handle(), kBrnMsgWake, 43, 3));
    // Exactly the time-out: the slot is released, and its queued message dropped, before the
    // chore's last step runs in the same slice.
    Win16AdvanceClock(100);
    S().Run();
    EXPECT_EQ(timeouts, 1);
    std::vector<WPARAM> left;
    MSG m{};
    while (PeekMessage(&m, main_.Handle(), kBrnMsgWake, kBrnMsgWake, PM_REMOVE))
        left.push_back(m.wParam);
    EXPECT_EQ(left, (std::vector<WPARAM>{42, 43}));
}

// A chore that is not asleep holds no slot: its wake-up, whether through the slot or by the
// time-out, leaves its slot word at 255, so nothing can post to the slot it had.
TEST_F(Scheduler, WokenAndTimedOutChoresHoldNoSlot) {
    std::vector<uint16_t> seen;
    auto* c = new ScriptChore([&](ScriptChore& ch, int32_t, uint16_t* st) {
        // Noted before the script reserves anew, so the three values are those left by
        // construction, by the wake-up and by the time-out.
        seen.push_back(ch.slot);
        if (seen.size() == 3) {
            st[0] = CHORE_DONE;
            return;
        }
        ch.slot = ReserveSlot(&app_);
        FillSlot(new yWakeNotifier, ch.slot, &app_);
        ch.timeout = 100;
        ch.sleepStart = GetTickCount();
        st[0] = CHORE_SLEEP;
    });
    S().AddChore(c);
    S().Run();
    yBrnMsg m;
    m.SetWParam(c->slot);
    delete GetSlotSet()->Take(c->slot);
    S().Wake(&m);
    // Delivers the wake-up; the script arms a new slot and sleeps once more, so that the next Run
    // can time it out.
    S().Run();
    Win16AdvanceClock(100);
    S().Run();
    EXPECT_EQ(seen, (std::vector<uint16_t>{kNoSlot, kNoSlot, kNoSlot}));
}

TEST_F(Scheduler, NapComesBackAfterItsTenthsWithDataZero) {
    auto* c = new ScriptChore([](ScriptChore& self, int32_t, uint16_t* st) {
        st[0] = self.runs == 1 ? CHORE_NAP : CHORE_DONE;
        // Three tenths make 30 ticks, or 300 ms. On the second run the status is done and this
        // value is not used.
        st[1] = 3;
    });
    S().AddChore(c);
    S().Run();
    EXPECT_EQ(S().Napping(), 1u);
    EXPECT_EQ(S().IdleWait(), 300u);
    Win16AdvanceClock(299);
    S().Run();
    // The chore may be read only up to here; the Run after the next millisecond finishes and
    // deletes it, so the later checks use the scheduler's counts.
    EXPECT_EQ(c->runs, 1);
    Win16AdvanceClock(1);
    EXPECT_EQ(S().IdleWait(), 0u);
    S().Run(); // deletes the chore
    EXPECT_EQ(S().Napping(), 0u);
    EXPECT_EQ(S().CountReady(), 0);
}

TEST_F(Scheduler, LongNapsComeBackInOrderAndOverlongOnesSaturate) {
    std::vector<int> back;
    auto napper = [&](int id, uint16_t tenths) {
        return new ScriptChore([&back, id, tenths](ScriptChore& self, int32_t, uint16_t* st) {
            if (self.runs > 1) back.push_back(id);
            st[0] = self.runs == 1 ? CHORE_NAP : CHORE_DONE;
            st[1] = tenths;
        });
    };
    S().AddChore(napper(400, 4000));  // 400 s
    S().AddChore(napper(30, 300));    // 30 s
    S().AddChore(napper(655, 60000)); // 6000 s, kept to 655.35 s
    S().Run();
    ASSERT_EQ(S().Napping(), 3u);
    EXPECT_EQ(S().IdleWait(), 30000u);
    Win16AdvanceClock(30000);
    S().Run();
    EXPECT_EQ(back, std::vector<int>{30});
    // 30000 + 370000 reaches the 400 s nap. The longest one was held at 65535 ticks, 655350 ms,
    // which leaves 655350 - 400000 = 255350.
    Win16AdvanceClock(370000);
    S().Run();
    EXPECT_EQ(back, (std::vector<int>{30, 400}));
    EXPECT_EQ(S().IdleWait(), 255350u);
    Win16AdvanceClock(255350);
    S().Run();
    EXPECT_EQ(back, (std::vector<int>{30, 400, 655}));
}

TEST_F(Scheduler, FullNapsHeapMakesTheEntryReadyInsteadOfLosingIt) {
    bool deleted[11] = {};
    // Eleven chores for a heap of ten. With the clock frozen a single slice runs them all, and the
    // last one finds the heap full.
    for (bool& d : deleted) {
        S().AddChore(new ScriptChore(
            [](ScriptChore& self, int32_t, uint16_t* st) {
                // The second run sleeps without a time-out or a slot, so that chore stays in the
                // sleep list until the schedulers are recreated.
                st[0] = self.runs == 1 ? CHORE_NAP : CHORE_SLEEP;
                st[1] = 50;
            },
            &d));
    }
    S().Run();
    EXPECT_EQ(S().Napping(), 10u);
    EXPECT_EQ(S().Sleeping(), 1); // the eleventh ran again at once and went to sleep
    for (bool d : deleted)
        EXPECT_FALSE(d);
    Recreate();
}

TEST_F(Scheduler, ThrowingChoreKeepsItsEntryUntilTheSchedulerGoes) {
    bool deleted = false;
    auto* c = new ScriptChore(
        [](ScriptChore&, int32_t, uint16_t*) { throw xBrnGeneral(kMsgSlotsExhausted); }, &deleted);
    S().AddChore(c);
    // The exception passes through Run to its caller, but the entry has been moved to the faulted
    // list first and no longer counts as ready.
    EXPECT_THROW(S().Run(), xBrnGeneral);
    EXPECT_EQ(S().Faulted(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(S().CountReady(), 0);
    S().Run(); // not run again
    EXPECT_EQ(c->runs, 1);
    Recreate();
    EXPECT_TRUE(deleted);
}

TEST_F(Scheduler, CancelAllCancelsReadyAndSleepingButNotNapping) {
    const uint16_t codes[3] = {CHORE_YIELD, CHORE_SLEEP, CHORE_NAP};
    int cancels[3] = {};
    bool deleted[3] = {};
    for (int i = 0; i < 3; ++i) {
        uint16_t code = codes[i];
        auto* c = new ScriptChore(
            [code](ScriptChore&, int32_t, uint16_t* st) {
                // Three steps of one hundredth fill the quantum of 3. The yielding chore is queued
                // again behind the other two, so each chore runs once and ends in its own place:
                // ready, asleep or napping.
                Win16AdvanceClock(10);
                st[0] = code;
                st[1] = 10;
            },
            &deleted[i]);
        // The counter lies outside the chore, because CancelAll deletes it right after calling
        // Cancelled.
        c->cancelled = &cancels[i];
        S().AddChore(c);
    }
    S().SetQuantum(3);
    S().Run();
    ASSERT_EQ(S().Napping(), 1u);
    S().CancelAll();
    EXPECT_EQ(cancels[0], 1);
    EXPECT_EQ(cancels[1], 1);
    EXPECT_EQ(cancels[2], 0);
    EXPECT_TRUE(deleted[0] && deleted[1]);
    // The napping chore is neither cancelled nor deleted; it goes only with the scheduler, as the
    // check after Recreate shows.
    EXPECT_FALSE(deleted[2]);
    EXPECT_EQ(S().CountReady(), 0);
    EXPECT_EQ(S().Napping(), 1u);
    Recreate();
    EXPECT_TRUE(deleted[2]);
}

TEST_F(Scheduler, NapWritesTmnapAndTmrdyTraceLinesUnderCategoryTen) {
    yLog log(cFileSpec(dir_.Dos("trace.log").c_str()));
    log.On();
    SetLog(&log);
    yLog::EnableCategory(kLogCategoryScheduler);
    S().AddChore(new ScriptChore([](ScriptChore& self, int32_t, uint16_t* st) {
        st[0] = self.runs == 1 ? CHORE_NAP : CHORE_DONE;
        st[1] = 3;
    }));
    S().Run();
    Win16AdvanceClock(300);
    S().Run();
    // Detached before the log is closed and leaves scope, since the scheduler writes to whatever
    // GetLog returns.
    SetLog(nullptr);
    yLog::DisableCategory(kLogCategoryScheduler);
    log.Close();
    std::ifstream in(dir_.Host() + "/trace.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Line break, word, the entry's whole address, the delay in ticks (naps), the clock.
    auto field = [&](size_t& at) {
        // Two spaces end a field; the last field runs to the end of the text.
        size_t end = text.find("  ", at);
        std::string f = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        return f;
    };
    size_t at = 0;
    std::vector<std::string> f;
    while (at < text.size())
        f.push_back(field(at));
    // Five fields for the nap and four for the return, which carries no delay.
    ASSERT_EQ(f.size(), 9u) << text;
    EXPECT_EQ(f[0], "\r\n");
    EXPECT_EQ(f[1], "tmnap");
    // The delay of 30 ticks appears in hexadecimal.
    EXPECT_EQ(f[3], "1E");
    EXPECT_EQ(f[5], "\r\n");
    EXPECT_EQ(f[6], "tmrdy");
    // Both lines carry the same address, so a nap can be matched with its return in the log.
    EXPECT_EQ(f[2], f[7]);
    EXPECT_EQ(f[2].find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_GT(std::strtoull(f[2].c_str(), nullptr, 16), 0u);
    EXPECT_EQ(f[4].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(f[8].find_first_not_of("0123456789"), std::string::npos);
}

} // namespace
