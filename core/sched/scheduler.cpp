// The idle scheduler.
#include "core/sched/scheduler.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "core/log/log.h"
#include "core/module/registry.h"
#include "core/sched/slotset.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/loop.h"

// Runs small units of work cooperatively in time slices, sharing turns among five ready queues by
// weight. Between steps an entry sits in one place: a ready queue, the sleep list, the naps heap
// or the faulted list, and the status its step wrote decides where it goes. Run first readies the
// due naps and one expired sleeper, then dispatches until the quantum is spent or nothing is
// ready; Wake readies a sleeper sooner. readyCount_ and timedSleeps_ shadow the lists, so entries
// must move through Enqueue, DispatchLevel, Sleep and LeaveSleep to keep them true.
DEFINE_CLASS_IDENTITY(yAsynScheduler, cIdleChore)

namespace {

// Indexed by level, so level 4 gets five turns a round and level 0 one. The sum must equal
// kTurnsPerRound, because Run counts both down together.
constexpr uint16_t kTurns[yAsynScheduler::kLevels] = {1, 2, 3, 4, 5};
constexpr uint16_t kTurnsPerRound = 15;
// Level of each chore kind 0-10; kinds above 10 run at level 0.
constexpr uint16_t kLevelOfKind[] = {2, 3, 1, 1, 1, 1, 2, 0, 1, 1, 1};
// The kind table never yields this level; only chores of the foreground owner reach it.
constexpr uint16_t kForegroundLevel = 4;
constexpr int16_t kLogScheduler = 10;

int32_t ReadSched(const char* key, int32_t def) {
    int32_t v = def;
    if (cIniFile* ini = GetIniFile(); !ini || !ini->GetInt("Sched", key, v)) return def;
    return v;
}

} // namespace

yAsynScheduler::yAsynScheduler()
    : statsPeriod_(ReadStatsPeriod()), readyQueueArray_(new yPriorityQueue[kLevels]),
      sleepers_(new yAsynSleepList), naps_(new yAsynTimedNapsHeap(kNapCapacity)),
      faulted_(new yPriorityQueue), quantum_(ReadQuantum()),
      created_(static_cast<uint32_t>(crt_time(nullptr))) {
    ResetTurns();
}

yAsynScheduler::~yAsynScheduler() {
    DeleteAll();
    delete[] readyQueueArray_;
    delete sleepers_;
    delete naps_;
    delete faulted_;
    if (cApplication* app = GetApplication()) app->RemoveChore(this);
}

int yAsynScheduler::Run() {
    ++stats_.runs;
    if (statsPeriod_ != 0 && stats_.runs % statsPeriod_ == 1) (void)CountReady();
    const auto sliceStart = static_cast<uint32_t>(crt_clock());

    while (yAsynQueueEntry* e = naps_->PopDue()) {
        Trace("tmrdy", e, nullptr);
        e->data = 0;
        Enqueue(e);
    }
    if (timedSleeps_ != 0) {
        // At most one sleeper times out per slice. A second expired one waits for the next Run,
        // and IdleWait returns 0 until then.
        if (yAsynQueueEntry* e = sleepers_->RemoveExpired()) {
            LeaveSleep(e);
            e->data = RESERVED_VALUE_FOR_TIMEOUT;
            Enqueue(e);
            // Comes before the reset of the slot word, which still has to name the slot being
            // released.
            ReleaseSlot(e->chore->slot, GetApplication());
            e->chore->slot = kNoSlot;
        }
    }

    for (;;) {
        // Tested only between steps, so a long step overruns the quantum. The unsigned difference
        // stays right across a wrap of the clock.
        if (static_cast<uint32_t>(crt_clock()) - sliceStart >= quantum_) return 1;
        if (readyCount_ == 0) return 1;
        if (turnsLeftInRound_ == 0) ResetTurns();
        const uint16_t level = static_cast<uint16_t>(kLevels - 1 - position_);
        if (turnsLeft_[level] != 0) {
            // An empty level is charged as well, so a round runs out even when a single level is
            // busy.
            --turnsLeft_[level];
            --turnsLeftInRound_;
            passFlag_ = 1;
            // If the step throws, position_ has not moved yet: the next Run resumes at this level
            // with the turn already spent.
            DispatchLevel(level);
        }
        position_ = static_cast<uint16_t>((position_ + 1) % kLevels);
        if (position_ != 0) continue;
        if (passFlag_ == 0) ResetTurns();
        passFlag_ = 0;
    }
}

DWORD yAsynScheduler::IdleWait() {
    if (readyCount_ != 0) return 0;
    DWORD wait = naps_->NextDue();
    if (timedSleeps_ != 0) {
        DWORD s = sleepers_->NextTimeout();
        if (s < wait) wait = s;
    }
    return wait;
}

void yAsynScheduler::AddChore(yMsgChore* chore) {
    if (!chore) return;
    Enqueue(new yAsynQueueEntry(chore, 0));
    ++stats_.additions;
}

void yAsynScheduler::Wake(yBrnMsg* msg) {
    ++stats_.wakeRequests;
    // A null message and an unknown slot both end as a miss. The slot itself is not released here,
    // unlike after a time-out.
    yAsynQueueEntry* e = msg ? sleepers_->RemoveById(msg->GetWParam()) : nullptr;
    if (!e) {
        ++stats_.wakeMisses;
        return;
    }
    LeaveSleep(e);
    e->data = msg->GetLParam();
    // The wake-up used the slot up: a chore that is not asleep holds none, so nothing can
    // post to it again until it arms anew.
    e->chore->slot = kNoSlot;
    Enqueue(e);
}

void yAsynScheduler::SetForeground(void* owner) {
    // Null is ignored, so a foreground owner can be replaced but not cleared. Entries already
    // queued keep their level until they are enqueued again.
    if (owner) foreground_ = owner;
}

uint32_t yAsynScheduler::NextSequence() {
    // Zero is skipped on the wrap: 0xFFFFFFFF is followed by 1.
    if (++sequence_ == 0) ++sequence_;
    return sequence_;
}

void yAsynScheduler::Enqueue(yAsynQueueEntry* entry) {
    if (!entry) return;
    readyQueueArray_[PriorityOf(entry)].Append(entry);
    ++readyCount_;
}

uint16_t yAsynScheduler::PriorityOf(const yAsynQueueEntry* entry) const {
    if (IsForeground(entry)) return kForegroundLevel;
    uint16_t kind = entry->chore->kind;
    if (kind >= std::size(kLevelOfKind)) return 0;
    uint16_t level = kLevelOfKind[kind];
    return level >= kLevels ? 0 : level;
}

int16_t yAsynScheduler::IsForeground(const yAsynQueueEntry* entry) const {
    return foreground_ != nullptr && entry->chore->owner == foreground_ ? 1 : 0;
}

void yAsynScheduler::DispatchLevel(uint16_t level) {
    if (level >= kLevels) return;
    yPriorityQueue& queue = readyQueueArray_[level];
    yAsynQueueEntry* e = queue.PopHead();
    if (!e) {
        if (queue.Count() != 0) ++stats_.emptyPops;
        return;
    }
    // Lowered before the step, so the count stays right when RunEntry throws and the entry moves
    // to faulted_.
    --readyCount_;
    uint16_t status[2];
    RunEntry(e, status, faulted_);
    ++stats_.dispatches;
    switch (status[0]) {
    case CHORE_DONE:
        e->chore->Completed();
        ++stats_.completions;
        delete e;
        break;
    case CHORE_SLEEP:
        Sleep(e);
        break;
    case CHORE_YIELD:
        e->data = 0;
        Enqueue(e);
        break;
    case CHORE_NAP: {
        // The nap is given in tenths of a second and Insert takes 10-ms ticks: 3 becomes 30, while
        // 60000 would give 600000 and is held at 65535.
        uint32_t ticks = uint32_t{status[1]} * 10u;
        uint16_t delay = ticks > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(ticks);
        Trace("tmnap", e, &delay);
        if (naps_->Insert(e, delay) != 0) {
            // Full: ready at once rather than lost, since circuits keep pointers to chores.
            e->data = 0;
            Enqueue(e);
        }
        break;
    }
    default: // CHORE_DELETE and unknown codes
        ++stats_.deletions;
        delete e;
        break;
    }
}

// The chore must have set its slot, timeout and sleepStart before its step returned, since Append
// keys the entry by the slot.
void yAsynScheduler::Sleep(yAsynQueueEntry* e) {
    if (e->chore->timeout != 0) {
        e->timed = true;
        ++timedSleeps_;
    }
    sleepers_->Append(e);
    ++stats_.sleeps;
}

void yAsynScheduler::LeaveSleep(yAsynQueueEntry* e) {
    // Goes by the flag set in Sleep, not by the chore's timeout, so a timeout changed meanwhile
    // cannot unbalance the count.
    if (e->timed && timedSleeps_ != 0) --timedSleeps_;
    e->timed = false;
}

void yAsynScheduler::ResetTurns() {
    for (int i = 0; i < kLevels; ++i)
        turnsLeft_[i] = kTurns[i];
    turnsPerRound_ = kTurnsPerRound;
    turnsLeftInRound_ = kTurnsPerRound;
    position_ = 0;
    passFlag_ = 0;
}

// Empties the ready queues, the sleep list and the faulted list, but leaves napping entries in
// their heap, so both callers keep the naps.
void yAsynScheduler::Discard(bool cancel) {
    auto drop = [cancel](yEntryList& list) {
        while (yAsynQueueEntry* e = list.PopHead()) {
            e->timed = false;
            if (cancel) e->chore->Cancelled();
            delete e;
        }
    };
    for (int i = 0; i < kLevels; ++i)
        drop(readyQueueArray_[i]);
    drop(*sleepers_);
    drop(*faulted_);
    readyCount_ = 0;
    timedSleeps_ = 0;
}

void yAsynScheduler::CancelAll() {
    Discard(true);
}

void yAsynScheduler::DeleteAll() {
    Discard(false);
}

int32_t yAsynScheduler::ReadInterval() {
    return ReadSched("Ivl", 150);
}

uint32_t yAsynScheduler::ReadQuantum() {
    // A quantum of 0 (or a value that is no number) would end every slice before it began.
    int32_t q = ReadSched("q", 1);
    return q <= 0 ? 1u : static_cast<uint32_t>(q);
}

uint16_t yAsynScheduler::ReadStatsPeriod() {
    return static_cast<uint16_t>(ReadSched("lsf", 100));
}

uint16_t yAsynScheduler::CountReady(uint16_t) const {
    uint32_t n = 0;
    for (int i = 0; i < kLevels; ++i)
        n += readyQueueArray_[i].Count();
    return static_cast<uint16_t>(n);
}

void yAsynScheduler::Trace(const char* word, const yAsynQueueEntry* e, const uint16_t* delay) {
    yLog* log = GetLog();
    if (!log) return;
    char address[2 * sizeof(uintptr_t) + 1];
    // Two hex digits per byte of the pointer and the terminator fill the buffer exactly at most.
    std::snprintf(address, sizeof address, "%" PRIXPTR, reinterpret_cast<uintptr_t>(e));
    log->NewLine(kLogScheduler);
    log->WriteText(kLogScheduler, word);
    log->WriteText(kLogScheduler, address);
    if (delay) log->WriteUShort(kLogScheduler, *delay, 1);
    log->WriteDosTime(kLogScheduler, 0);
}
