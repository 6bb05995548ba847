// The comm scheduler.
#include "core/sched/commsched.h"

#include "win16/dos.h"

// Keeps event chores waiting until a message names one, then steps whatever is ready. AddChore
// files a chore in the waiting group, and Wake moves the entry matching wParam to the ready queue,
// gives it lParam and calls Run. Run empties the ready queue, sending each entry back to waiting
// or deleting it according to its status. MakeReady only queues, so its entry runs at the next Run
// or Wake.
DEFINE_CLASS_IDENTITY(yAsynCommScheduler, cChore)

yAsynCommScheduler::yAsynCommScheduler()
    : readyQueuep_(new yPriorityQueue), waitingGroupp_(new yAsynSleepList),
      faulted_(new yPriorityQueue), created_(static_cast<uint32_t>(crt_time(nullptr))) {}

yAsynCommScheduler::~yAsynCommScheduler() {
    DeleteAll();
    delete waitingGroupp_;
    delete readyQueuep_;
    delete faulted_;
}

void yAsynCommScheduler::AddChore(yMsgChore* chore) {
    if (!chore) return;
    // Append replaces the 0 with the chore's slot word, so the slot must be set before this call;
    // changing it later does not rekey the entry.
    waitingGroupp_->Append(new yAsynQueueEntry(chore, 0));
    ++stats_.additions;
}

int yAsynCommScheduler::Wake(yBrnMsg* msg) {
    ++stats_.wakeRequests;
    yAsynQueueEntry* e = msg ? waitingGroupp_->RemoveById(msg->GetWParam()) : nullptr;
    if (e) {
        // While waiting, data held the key, so it may be overwritten only once the entry is out of
        // the list.
        e->data = msg->GetLParam();
        readyQueuep_->Append(e);
    } else {
        ++stats_.wakeMisses;
    }
    return Run();
}

void yAsynCommScheduler::MakeReady(yAsynQueueEntry* entry) {
    readyQueuep_->Append(entry);
}

int yAsynCommScheduler::Run() {
    ++stats_.runs;
    while (readyQueuep_->Count() != 0) {
        yAsynQueueEntry* e = readyQueuep_->PopHead();
        if (!e) {
            ++stats_.emptyPops;
            break;
        }
        uint16_t status[2];
        // If the chore throws, its entry is already in faulted_ and the exception leaves this
        // loop; entries still ready stay queued for the next Run.
        RunEntry(e, status, faulted_);
        ++stats_.dispatches;
        switch (status[0]) {
        case CHORE_DONE:
            // Completed must come before the delete, which destroys the chore along with its
            // entry.
            e->chore->Completed();
            ++stats_.completions;
            delete e;
            break;
        // A yield waits for another wake just like a sleep. Queued as ready, a chore that yielded
        // each time would keep this loop from ending. It counts under both discards and sleeps.
        case CHORE_YIELD:
            ++stats_.discards;
            [[fallthrough]];
        case CHORE_SLEEP:
            ++stats_.sleeps;
            waitingGroupp_->Append(e);
            break;
        default: // CHORE_DELETE, naps and unknown codes
            ++stats_.discards;
            delete e;
            break;
        }
    }
    return 1;
}

void yAsynCommScheduler::DeleteAll() {
    while (yAsynQueueEntry* e = readyQueuep_->PopHead())
        delete e;
    while (yAsynQueueEntry* e = waitingGroupp_->PopHead())
        delete e;
    while (yAsynQueueEntry* e = faulted_->PopHead())
        delete e;
}
