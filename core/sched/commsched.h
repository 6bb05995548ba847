// yAsynCommScheduler: runs the socket event handlers, each when a wake request names it.
#pragma once

#include <cstdint>

#include "core/sched/brnmsg.h"
#include "core/sched/chore.h"
#include "core/sched/queues.h"
#include "framework/chore.h"

class yAsynCommScheduler : public cChore {
public:
    yAsynCommScheduler();
    ~yAsynCommScheduler() override;
    yAsynCommScheduler(const yAsynCommScheduler&) = delete;
    yAsynCommScheduler& operator=(const yAsynCommScheduler&) = delete;

    // Runs every ready chore to the end of its step; returns 1.
    int Run() override;
    // Takes ownership; the chore waits under its notification slot word (its id).
    void AddChore(yMsgChore* chore);
    // Readies the chore waiting under wParam with lParam as data, then runs; returns 1.
    int Wake(yBrnMsg* msg);
    void MakeReady(yAsynQueueEntry* entry);
    void DeleteAll();

    void SetUserValue(uint32_t v) { userValue_ = v; }
    uint32_t GetUserValue() const { return userValue_; }
    uint16_t StatisticsHook(uint16_t category) { return category; }

    uint16_t Waiting() const { return waitingGroupp_->Count(); }
    // Entries whose Run threw: kept, never run again, deleted with the scheduler.
    uint16_t Faulted() const { return faulted_->Count(); }

    struct Statistics {
        uint32_t dispatches = 0;
        uint16_t wakeRequests = 0;
        uint32_t runs = 0;
        uint16_t emptyPops = 0, discards = 0, sleeps = 0, additions = 0, completions = 0,
                 wakeMisses = 0;
    };
    const Statistics& Stats() const { return stats_; }

    DECLARE_CLASS_IDENTITY()

private:
    yPriorityQueue* readyQueuep_;
    yAsynSleepList* waitingGroupp_;
    yPriorityQueue* faulted_;
    uint32_t userValue_ = 0;
    Statistics stats_;
    uint32_t created_;
};
