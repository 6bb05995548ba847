// Queue entries, queues, the sleep list and the heaps of the schedulers.
#include "core/sched/queues.h"

#include "win16/kernel.h"
#include "win16/loop.h"

// Holds the schedulers' entries in linked lists while they are ready or asleep, and in an array
// heap while they nap. An entry has a single next link, so it must leave one list before it joins
// another. Lists and the nap heap delete the entries they still hold when destroyed, and an entry
// deletes its chore. Time comparisons subtract tick counts first, which keeps them right across
// the wrap at 2^32.
DEFINE_CLASS_IDENTITY(yAsynQueueEntry, cObject)
DEFINE_CLASS_IDENTITY(yPriorityQueue, cObject)
DEFINE_CLASS_IDENTITY(yAsynSleepList, cObject)
DEFINE_CLASS_IDENTITY(yAryHeap, cObject)
DEFINE_CLASS_IDENTITY(yAsynTimedNapsHeap, cObject)

namespace {

int16_t Sign(int32_t d) {
    return static_cast<int16_t>((d > 0) - (d < 0));
}

// Milliseconds from now until a deadline, 0 once it has passed.
DWORD Until(uint32_t deadline, uint32_t now) {
    // The signed difference survives the wrap: deadline 5 with now 0xFFFFFFFB gives 10 ms, while a
    // deadline just passed comes out negative.
    auto d = static_cast<int32_t>(deadline - now);
    return d <= 0 ? 0 : static_cast<DWORD>(d);
}

} // namespace

uint32_t GetTicks10() {
    return GetTickCount() / 10u;
}

yAsynQueueEntry::~yAsynQueueEntry() {
    delete chore;
}

yEntryList::~yEntryList() {
    while (yAsynQueueEntry* e = PopHead())
        delete e;
}

yAsynQueueEntry* yEntryList::PopHead() {
    yAsynQueueEntry* e = head_;
    if (!e) return nullptr;
    head_ = e->next;
    // Otherwise LinkTail would later link onto an entry already handed out.
    if (!head_) tail_ = nullptr;
    --count_;
    e->next = nullptr;
    return e;
}

yAsynQueueEntry* yEntryList::LinkTail(yAsynQueueEntry* entry) {
    if (!entry) return nullptr;
    entry->next = nullptr;
    if (tail_) {
        tail_->next = entry;
    } else {
        head_ = entry;
    }
    tail_ = entry;
    ++count_;
    return entry;
}

yAsynQueueEntry* yEntryList::Unlink(yAsynQueueEntry* prev, yAsynQueueEntry* e) {
    if (prev) {
        prev->next = e->next;
    } else {
        head_ = e->next;
    }
    // When the only entry is removed, prev is null and the tail is cleared too.
    if (tail_ == e) tail_ = prev;
    e->next = nullptr;
    --count_;
    return e;
}

yAsynQueueEntry* yAsynSleepList::Append(yAsynQueueEntry* entry) {
    if (!entry) return nullptr;
    // The data field doubles as the search key during sleep, so its former value is lost. An entry
    // without a chore is filed under 255.
    entry->data =
        static_cast<int32_t>(static_cast<uint32_t>(entry->chore ? entry->chore->slot : kNoSlot));
    return LinkTail(entry);
}

// The scan starts at the oldest entry, so among several with the same key, such as chores left at
// kNoSlot, the one appended first comes out.
yAsynQueueEntry* yAsynSleepList::RemoveById(uint16_t key) {
    yAsynQueueEntry* prev = nullptr;
    for (yAsynQueueEntry* e = head_; e; prev = e, e = e->next)
        if (static_cast<uint32_t>(e->data) == key) return Unlink(prev, e);
    return nullptr;
}

yAsynQueueEntry* yAsynSleepList::RemoveExpired() {
    yAsynQueueEntry* prev = nullptr;
    for (yAsynQueueEntry* e = head_; e; prev = e, e = e->next) {
        const yMsgChore* c = e->chore;
        if (!c || c->timeout == 0) continue;
        // With a start of 0xFFFFFFF0 and a count now of 0x10, 32 ms have passed, so a time-out of
        // 30 has expired.
        if (GetTickCount() - c->sleepStart >= c->timeout) return Unlink(prev, e);
    }
    return nullptr;
}

DWORD yAsynSleepList::NextTimeout() const {
    DWORD wait = WAIT_FOREVER;
    DWORD now = GetTickCount();
    for (const yAsynQueueEntry* e = head_; e; e = e->next) {
        const yMsgChore* c = e->chore;
        if (!c || c->timeout == 0) continue;
        DWORD elapsed = now - c->sleepStart;
        // The test comes before the subtraction because 100 - 130 would wrap to a huge wait
        // instead of 0.
        DWORD left = elapsed >= c->timeout ? 0 : c->timeout - elapsed;
        if (left < wait) wait = left;
    }
    return wait;
}

// A capacity of 0 still allocates one item, yet Push then refuses every value with -2.
yAryHeap::yAryHeap(uint16_t capacity)
    : capacity_(capacity), items_(new yHeapItem[capacity ? capacity : 1]) {}

yAryHeap::~yAryHeap() {
    delete[] items_;
}

int16_t yAryHeap::CompareLarger(const yHeapItem* a, const yHeapItem* b) {
    return Sign(static_cast<int32_t>(a->key - b->key));
}

int16_t yAryHeap::Push(void* value, uint32_t key) {
    if (!value) return -1;
    if (count_ >= capacity_) return -2;
    yHeapItem item{value, key};
    uint32_t i = count_;
    while (i > 0) {
        // The parent's index: for i = 3 and i = 4 it is 1, for i = 1 and i = 2 it is 0.
        uint32_t p = (i + 1) / 2 - 1;
        // Parents slide down into the hole until one is at least equal in rank; the new item is
        // written once, at the end.
        if (compare_(&item, &items_[p]) <= 0) break;
        items_[i] = items_[p];
        i = p;
    }
    items_[i] = item;
    ++count_;
    return 0;
}

void* yAryHeap::Pop() {
    // Takes the top and sinks the last item from the root. With keys 9, 7, 8, 3 and the larger on
    // top, 8 moves up and 3 lands in its place, leaving 8, 7, 3.
    if (count_ == 0) return nullptr;
    void* top = items_[0].value;
    const uint32_t n = count_ - 1; // items left, the last one moving into the hole
    const yHeapItem last = items_[n];
    uint32_t i = 0;
    for (;;) {
        uint32_t left = 2 * i + 1;
        uint32_t right = left + 1;
        if (left >= n) break;
        // The child that belongs higher; the left one wins a tie.
        uint32_t child = right < n && compare_(&items_[right], &items_[left]) > 0 ? right : left;
        if (compare_(&last, &items_[child]) >= 0) break;
        items_[i] = items_[child];
        i = child;
    }
    items_[i] = last;
    count_ = n;
    return top;
}

yAsynTimedNapsHeap::yAsynTimedNapsHeap(uint16_t capacity) : heap_(capacity) {
    // Must be set before the first insert, since changing the comparison does not reorder items
    // already stored.
    heap_.SetCompare(&CompareEarlier);
}

yAsynTimedNapsHeap::~yAsynTimedNapsHeap() {
    while (void* v = heap_.Pop())
        delete static_cast<yAsynQueueEntry*>(v);
}

int16_t yAsynTimedNapsHeap::CompareEarlier(const yHeapItem* a, const yHeapItem* b) {
    // The operands are swapped against CompareLarger, so a key of 100 ranks above 250.
    return Sign(static_cast<int32_t>(b->key - a->key));
}

int16_t yAsynTimedNapsHeap::Insert(yAsynQueueEntry* entry, uint16_t delay) {
    // A delay of 5 means 50 ms from now. On a non-zero result the entry was not stored and still
    // belongs to the caller.
    return heap_.Push(entry, GetTickCount() + uint32_t{delay} * 10u);
}

yAsynQueueEntry* yAsynTimedNapsHeap::PopDue() {
    const yHeapItem* top = heap_.Top();
    // A nap whose key equals the current count is already due.
    if (!top || static_cast<int32_t>(GetTickCount() - top->key) < 0) return nullptr;
    return static_cast<yAsynQueueEntry*>(heap_.Pop());
}

DWORD yAsynTimedNapsHeap::NextDue() const {
    const yHeapItem* top = heap_.Top();
    return top ? Until(top->key, GetTickCount()) : WAIT_FOREVER;
}

void RunEntry(yAsynQueueEntry* e, uint16_t status[2], yPriorityQueue* faulted) {
    // A chore that writes no status therefore counts as done; the value Run returns is not used.
    status[0] = CHORE_DONE;
    status[1] = 0;
    try {
        e->chore->Run(e->data, status);
    } catch (...) {
        // Parked before the rethrow, so the entry keeps an owner while the exception passes
        // through the caller. It must not be in another list at this point.
        faulted->Append(e);
        throw;
    }
}
