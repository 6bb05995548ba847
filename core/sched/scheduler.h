// yAsynScheduler: the idle scheduler, weighted round robin over five levels within a time slice.
#pragma once

#include <cstdint>

#include "core/sched/brnmsg.h"
#include "core/sched/chore.h"
#include "core/sched/queues.h"
#include "framework/chore.h"

class yAsynScheduler : public cIdleChore {
public:
    static constexpr int kLevels = 5;
    static constexpr uint16_t kNapCapacity = 10;

    yAsynScheduler();
    ~yAsynScheduler() override;
    yAsynScheduler(const yAsynScheduler&) = delete;
    yAsynScheduler& operator=(const yAsynScheduler&) = delete;

    // One time slice: due naps and one expired sleeper become ready, then ready chores run.
    int Run() override;
    // 0 while chores are ready, else the milliseconds until the earliest nap or sleep ends.
    DWORD IdleWait() override;

    // Takes ownership; the chore is ready at once with data 0.
    void AddChore(yMsgChore* chore);
    // Makes the chore sleeping under the message's wParam ready with its lParam as data.
    void Wake(yBrnMsg* msg);

    void SetForeground(void* owner);
    uint32_t NextSequence();
    void SetQuantum(uint32_t q) { quantum_ = q ? q : 1; }
    uint32_t GetQuantum() const { return quantum_; }
    // Every this many runs the ready chores are counted (0: never).
    void SetStatsPeriod(uint16_t runs) { statsPeriod_ = runs; }
    uint16_t GetStatsPeriod() const { return statsPeriod_; }

    void Enqueue(yAsynQueueEntry* entry);
    uint16_t PriorityOf(const yAsynQueueEntry* entry) const;
    int16_t IsForeground(const yAsynQueueEntry* entry) const;
    void DispatchLevel(uint16_t level);
    void ResetTurns();
    void CancelAll();
    void DeleteAll();

    static int32_t ReadInterval();
    static uint32_t ReadQuantum();
    static uint16_t ReadStatsPeriod();
    uint16_t CountReady(uint16_t unused = 0) const;
    void Nothing(void*) {}

    uint16_t TimedSleeps() const { return timedSleeps_; }
    uint16_t Sleeping() const { return sleepers_->Count(); }
    uint32_t Napping() const { return naps_->Count(); }
    // Entries whose Run threw: kept, never run again, deleted with the scheduler.
    uint16_t Faulted() const { return faulted_->Count(); }

    struct Statistics {
        uint32_t dispatches = 0;
        uint16_t wakeRequests = 0;
        uint32_t runs = 0;
        uint16_t emptyPops = 0, deletions = 0, sleeps = 0, additions = 0, completions = 0,
                 wakeMisses = 0;
    };
    const Statistics& Stats() const { return stats_; }

    DECLARE_CLASS_IDENTITY()

private:
    void Sleep(yAsynQueueEntry* e);
    void LeaveSleep(yAsynQueueEntry* e);
    void Trace(const char* word, const yAsynQueueEntry* e, const uint16_t* delay);
    void Discard(bool cancel);

    uint16_t turnsLeft_[kLevels] = {};
    uint16_t turnsPerRound_ = 0;
    uint16_t turnsLeftInRound_ = 0;
    void* foreground_ = nullptr;
    uint32_t sequence_ = 0;
    uint16_t position_ = 0;
    uint16_t passFlag_ = 0;
    uint16_t statsPeriod_;
    uint16_t readyCount_ = 0;
    uint16_t timedSleeps_ = 0;
    yPriorityQueue* readyQueueArray_;
    yAsynSleepList* sleepers_;
    yAsynTimedNapsHeap* naps_;
    yPriorityQueue* faulted_;
    uint32_t quantum_;
    Statistics stats_;
    uint32_t created_;
};
