// Queues, the sleep list and the heaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/sched/queues.h"
#include "testing/support/clock.h"
#include "win16/kernel.h"
#include "win16/loop.h"

namespace {

// Checks the containers under the schedulers: first-in first-out queues, the sleep list keyed by
// slot, the general heap with the largest key on top, and the naps heap with the earliest time on
// top. Entries are made on the free store; a container deletes those it still holds, while a
// popped, removed or refused entry belongs to the test again. Tests that depend on time freeze the
// clock and move it by hand.
yAsynQueueEntry* Entry(uint16_t slot, uint32_t timeout = 0, uint32_t start = 0) {
    auto* c = new yMsgChore;
    c->slot = slot;
    c->timeout = timeout;
    c->sleepStart = start;
    return new yAsynQueueEntry(c, 0);
}

TEST(Queues, FifoOrderAndEmptyPops) {
    yPriorityQueue q;
    EXPECT_EQ(q.PopHead(), nullptr);
    EXPECT_EQ(q.Append(nullptr), nullptr);
    EXPECT_EQ(q.Count(), 0);
    yAsynQueueEntry* a = q.Append(Entry(1));
    yAsynQueueEntry* b = q.Append(Entry(2));
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.PopHead(), a);
    // The link must be cleared on the way out. Otherwise appending the entry again would drag its
    // old successor along.
    EXPECT_EQ(a->next, nullptr);
    q.Append(a);
    EXPECT_EQ(q.PopHead(), b);
    EXPECT_EQ(q.PopHead(), a);
    EXPECT_EQ(q.PopHead(), nullptr);
    q.Append(a); // deleted with the queue
    delete b;
}

TEST(SleepList, KeysByTheSlotWordAndRemovesTheFirstMatch) {
    yAsynSleepList l;
    yAsynQueueEntry* a = l.Append(Entry(7));
    yAsynQueueEntry* b = l.Append(Entry(3));
    yAsynQueueEntry* c = l.Append(Entry(7));
    // Append overwrites the entry's data with the chore's slot, which then serves as the key for
    // RemoveById.
    EXPECT_EQ(a->data, 7);
    EXPECT_EQ(l.RemoveById(9), nullptr);
    EXPECT_EQ(l.RemoveById(7), a);
    EXPECT_EQ(l.RemoveById(7), c); // the tail: the list must stay linked behind b
    // Removing c took away the last entry. If the tail still pointed at it, this append would be
    // lost and the pops below would not find a.
    l.Append(a);
    EXPECT_EQ(l.PopHead(), b);
    EXPECT_EQ(l.PopHead(), a);
    EXPECT_EQ(l.Count(), 0);
    delete a;
    delete b;
    delete c;
}

TEST(SleepList, ExpiryByUnsignedElapsedTimeAcrossTheWrap) {
    kittest::FrozenClock clock;
    const uint32_t now = GetTickCount();
    // Each row gives the time slept and the time-out. Expiry begins when the two are equal, as
    // with 100 and 100, and a time-out of 0 means the sleep has no end.
    struct Case {
        uint32_t startBeforeNow; // now - sleep start
        uint32_t timeout;
        bool expired;
    } cases[] = {
        {0, 0, false},
        {100000, 0, false}, // no time-out: never
        {99, 100, false},
        {100, 100, true},
        {101, 100, true},
        {0, 0xFFFFFFFF, false},
        {0xFFFFFFFE, 0xFFFFFFFF, false},
    };
    for (const Case& k : cases) {
        yAsynSleepList l;
        // The subtraction may wrap below 0, which gives a start just before the tick count's own
        // wrap. The elapsed time must still come out as startBeforeNow.
        l.Append(Entry(1, k.timeout, now - k.startBeforeNow));
        yAsynQueueEntry* e = l.RemoveExpired();
        EXPECT_EQ(e != nullptr, k.expired) << k.startBeforeNow << " " << k.timeout;
        // Null when nothing expired; the entry then stays with the list.
        delete e;
    }
}

TEST(AryHeap, PopsInKeyOrderAndRefusesNullAndOverflow) {
    yAryHeap h(10);
    int values[10];
    std::vector<uint32_t> keys{5, 9, 1, 7, 7, 3, 0, 8, 2, 6};
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(h.Push(&values[i], keys[i]), 0);
    // The heap holds 10 items, so the eleventh push is refused with -2. The null push below gets
    // -1 although the heap is still full, so null is tested first.
    EXPECT_EQ(h.Push(&values[0], 4), -2);
    EXPECT_EQ(h.Push(nullptr, 4), -1);
    std::vector<uint32_t> out;
    while (void* v = h.Pop())
        out.push_back(keys[static_cast<int*>(v) - values]);
    std::vector<uint32_t> sorted = keys;
    std::sort(sorted.rbegin(), sorted.rend());
    EXPECT_EQ(out, sorted);
    EXPECT_EQ(h.Count(), 0u);
}

// The vector holds the same keys as the heap and serves as the model: after any mix of pushes and
// pops the top must equal the vector's largest key.
TEST(AryHeap, RandomPushesAndPopsKeepTheOrderDownToOneItem) {
    // Small heaps reach the single-item pop, where the last index must not underflow.
    std::mt19937 rng(7);
    for (uint16_t cap : {1, 2, 3, 10}) {
        yAryHeap h(cap);
        std::vector<int> vals(cap);
        std::vector<uint32_t> in;
        for (int round = 0; round < 200; ++round) {
            // Pushes when the model is empty and pops when the heap is full; in between the
            // generator decides. The fixed seed repeats the same sequence on each run.
            if (h.Count() < cap && (in.empty() || rng() % 2)) {
                uint32_t k = rng() % 1000;
                // The item just has to be a non-null pointer. Slots of vals may be shared by
                // several items, since the keys alone are compared.
                ASSERT_EQ(h.Push(&vals[in.size() % cap], k), 0);
                in.push_back(k);
                continue;
            }
            const yHeapItem* top = h.Top();
            ASSERT_NE(top, nullptr);
            uint32_t max = *std::max_element(in.begin(), in.end());
            EXPECT_EQ(top->key, max);
            in.erase(std::find(in.begin(), in.end(), max));
            h.Pop();
        }
    }
}

TEST(AryHeap, KeysOrderAcrossTheWrapWithin2To31) {
    // The signed difference decides: 0x100 - 0xFFFFFF00 wraps to 0x200, so the key after the wrap
    // counts as 512 later, not as much smaller.
    yHeapItem before{nullptr, 0xFFFFFF00u}, after{nullptr, 0x00000100u};
    EXPECT_GT(yAryHeap::CompareLarger(&after, &before), 0);
    EXPECT_GT(yAsynTimedNapsHeap::CompareEarlier(&before, &after), 0);
    // 40,000 apart: beyond a 16-bit difference, well within 32 bits.
    yHeapItem a{nullptr, 1000}, b{nullptr, 41000};
    EXPECT_GT(yAsynTimedNapsHeap::CompareEarlier(&a, &b), 0);
    EXPECT_LT(yAsynTimedNapsHeap::CompareEarlier(&b, &a), 0);
    EXPECT_EQ(yAsynTimedNapsHeap::CompareEarlier(&a, &a), 0);
}

TEST(NapsHeap, PopDueWaitsForTheEarliestKey) {
    kittest::FrozenClock clock;
    yAsynTimedNapsHeap naps(10);
    yAsynQueueEntry* late = Entry(1);
    yAsynQueueEntry* early = Entry(2);
    // Delays are in ticks of 10 ms, so these are due after 500 ms and 200 ms. The later one goes
    // in first to show that order comes from the key.
    ASSERT_EQ(naps.Insert(late, 50), 0);
    ASSERT_EQ(naps.Insert(early, 20), 0);
    EXPECT_EQ(naps.NextDue(), 200u);
    EXPECT_EQ(naps.PopDue(), nullptr);
    clock.Advance(199);
    EXPECT_EQ(naps.PopDue(), nullptr);
    clock.Advance(1);
    EXPECT_EQ(naps.PopDue(), early);
    EXPECT_EQ(naps.PopDue(), nullptr);
    clock.Advance(400);
    // By now 600 ms have passed and the entry was due at 500. An overdue nap gives a wait of 0,
    // not a wrapped negative number.
    EXPECT_EQ(naps.NextDue(), 0u);
    EXPECT_EQ(naps.PopDue(), late);
    EXPECT_EQ(naps.NextDue(), WAIT_FOREVER);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(naps.Insert(Entry(3), 1), 0); // deleted with the heap
    // A refused insert does not take the entry over, so the test still deletes early itself.
    EXPECT_EQ(naps.Insert(early, 1), -2);
    EXPECT_EQ(naps.Insert(nullptr, 1), -1);
    delete early;
    delete late;
}

TEST(Ticks10, TenthOfTheTickCount) {
    kittest::FrozenClock clock;
    EXPECT_EQ(GetTicks10(), GetTickCount() / 10u);
}

} // namespace
