// The containers of the schedulers: queue entries, FIFO queues, the sleep list and the heaps.
#pragma once

#include <cstdint>

#include "core/sched/chore.h"
#include "framework/object.h"
#include "win16/types.h"

// One scheduled chore with the data its Run receives next. Owns the chore.
class yAsynQueueEntry : public cObject {
public:
    explicit yAsynQueueEntry(yMsgChore* chore, int32_t data = 0) : data(data), chore(chore) {}
    ~yAsynQueueEntry() override;
    yAsynQueueEntry(const yAsynQueueEntry&) = delete;
    yAsynQueueEntry& operator=(const yAsynQueueEntry&) = delete;

    int32_t data; // while asleep: the chore's notification slot word
    yMsgChore* chore;
    yAsynQueueEntry* next = nullptr;
    bool timed = false; // counted among the idle scheduler's timed sleepers

    DECLARE_CLASS_IDENTITY()
};

// The linked list under the queue and the sleep list.
class yEntryList : public cObject {
public:
    yEntryList() = default;
    ~yEntryList() override; // deletes the entries still in the list
    yEntryList(const yEntryList&) = delete;
    yEntryList& operator=(const yEntryList&) = delete;

    yAsynQueueEntry* PopHead();
    uint16_t Count() const { return count_; }
    yAsynQueueEntry* Head() const { return head_; }

protected:
    yAsynQueueEntry* LinkTail(yAsynQueueEntry* entry);
    yAsynQueueEntry* Unlink(yAsynQueueEntry* prev, yAsynQueueEntry* e);

    uint16_t count_ = 0;
    yAsynQueueEntry* head_ = nullptr;
    yAsynQueueEntry* tail_ = nullptr;
};

// A FIFO of entries: one level of the idle scheduler, the comm scheduler's ready queue.
class yPriorityQueue : public yEntryList {
public:
    yAsynQueueEntry* Append(yAsynQueueEntry* entry) { return LinkTail(entry); }
    DECLARE_CLASS_IDENTITY()
};

// The entries that wait for a wake request, each under its chore's notification slot word.
class yAsynSleepList : public yEntryList {
public:
    // Appends and keys the entry by its chore's notification slot word.
    yAsynQueueEntry* Append(yAsynQueueEntry* entry);
    yAsynQueueEntry* RemoveById(uint16_t key);
    // The first entry whose time-out has passed: (now - sleep start) >= time-out, unsigned,
    // so that the wrap of the tick count neither ends a sleep early nor stalls it.
    yAsynQueueEntry* RemoveExpired();
    // Milliseconds until the first time-out ends (0 when one has), WAIT_FOREVER without any.
    DWORD NextTimeout() const;

    DECLARE_CLASS_IDENTITY()
};

struct yHeapItem {
    void* value;
    uint32_t key;
};

// A result above 0 means a belongs above b.
using yHeapCompare = int16_t (*)(const yHeapItem* a, const yHeapItem* b);

// A bounded binary heap over an array allocated once at its capacity.
class yAryHeap : public cObject {
public:
    explicit yAryHeap(uint16_t capacity);
    ~yAryHeap() override;
    yAryHeap(const yAryHeap&) = delete;
    yAryHeap& operator=(const yAryHeap&) = delete;

    void SetCompare(yHeapCompare compare) { compare_ = compare; }
    // 0 stored, -1 null value, -2 full.
    int16_t Push(void* value, uint32_t key);
    void* Pop();
    const yHeapItem* Top() const { return count_ ? &items_[0] : nullptr; }
    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    void Nothing() {}

    // Larger key on top; keys compare as signed 32-bit differences, so that they order
    // correctly across a wrap while they lie within 2^31 of each other.
    static int16_t CompareLarger(const yHeapItem* a, const yHeapItem* b);

    DECLARE_CLASS_IDENTITY()

private:
    uint32_t count_ = 0;
    uint32_t capacity_;
    yHeapItem* items_;
    yHeapCompare compare_ = &CompareLarger;
};

// The napping entries of the idle scheduler, earliest wake-up on top. Keys are wake-up times
// in milliseconds of the tick count: GetTickCount wraps at 2^32 but a tenth of it does not
// wrap cleanly, so a key in 10-ms ticks taken before the wrap would never come due.
class yAsynTimedNapsHeap : public cObject {
public:
    explicit yAsynTimedNapsHeap(uint16_t capacity);
    ~yAsynTimedNapsHeap() override;
    yAsynTimedNapsHeap(const yAsynTimedNapsHeap&) = delete;
    yAsynTimedNapsHeap& operator=(const yAsynTimedNapsHeap&) = delete;

    // delay in 10-ms ticks; the result is Push's.
    int16_t Insert(yAsynQueueEntry* entry, uint16_t delay);
    // The top entry when its wake-up time has come, else null.
    yAsynQueueEntry* PopDue();
    uint32_t Count() const { return heap_.Count(); }
    // Milliseconds until the earliest nap ends (0 when one has), WAIT_FOREVER without naps.
    DWORD NextDue() const;

    static int16_t CompareEarlier(const yHeapItem* a, const yHeapItem* b);

    DECLARE_CLASS_IDENTITY()

private:
    yAryHeap heap_;
};

// The tick count in 10-ms units.
uint32_t GetTicks10();

// Runs the entry's chore with the entry's data and the status preset to done. An exception out
// of the chore parks the entry in faulted (it is not run again, but not lost) and goes on.
void RunEntry(yAsynQueueEntry* e, uint16_t status[2], yPriorityQueue* faulted);
