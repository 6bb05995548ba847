#include "net/task/task.h"

#include <memory>

#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "core/sched/notifier.h"
#include "core/sched/slotset.h"

DEFINE_CLASS_IDENTITY(yCircuitTask, yMsgChore)
DEFINE_CLASS_IDENTITY(yTaskCallback, yCircuitCallback)

yCircuitTask::yCircuitTask() {
    Message()->SetMessage(kBrnMsgWake);
    Message()->SetLParam(0);
    slot = kNoSlot;
    callback_ = new yTaskCallback(Message(), this);
}

yCircuitTask::~yCircuitTask() {
    delete callback_;
}

int32_t yCircuitTask::Run(int32_t data, uint16_t* status) {
    Process(data, status);
    return data;
}

void yCircuitTask::Process(int32_t, uint16_t* status) {
    status[0] = CHORE_DONE;
}

void yCircuitTask::Arm() {
    auto notifier = std::make_unique<yWakeNotifier>();
    uint16_t s = ReserveSlot(GetApplication());
    FillSlot(notifier.get(), s, GetApplication());
    notifier.release();
    slot = s;
    wakePosted_ = false;
    Message()->SetWParam(s);
    Message()->SetLParam(0);
}

bool yCircuitTask::TryArm() {
    if (IsArmed()) return true;
    try {
        Arm();
    } catch (const xBrnGeneral&) {
        return false;
    }
    return true;
}

bool yCircuitTask::ClaimWakeUp() {
    if (!IsArmed() || wakePosted_) return false;
    wakePosted_ = true;
    return true;
}

void yCircuitTask::WakeNow(int32_t data) {
    if (!ClaimWakeUp()) return;
    Message()->SetLParam(data);
    Message()->Post();
    slot = kNoSlot;
}

void yCircuitTask::Resume(int32_t data) {
    if (!IsArmed() || wakePosted_) return;
    ySlotSet* slots = GetSlotSet();
    yAsynScheduler* scheduler = GetScheduler();
    if (!slots || !scheduler || slots->StateOf(slot) != ySlotSet::kFilled) {
        WakeNow(data);
        return;
    }
    uint16_t s = slot;
    slot = kNoSlot;
    delete slots->Take(s);
    yBrnMsg wake;
    wake.SetMessage(kBrnMsgWake);
    wake.SetWParam(s);
    wake.SetLParam(data);
    Message()->SetLParam(data);
    scheduler->Wake(&wake);
}

void yCircuitTask::Abort() {
    // Set before waking, so the next Process sees the aborted state.
    state = kTaskAborted;
    WakeNow();
}

yTaskCallback::yTaskCallback(yBrnMsg* taskMessage, yCircuitTask* task)
    : message_(taskMessage), task_(task) {}

yTaskCallback::~yTaskCallback() = default;

void yTaskCallback::Notify(int16_t status, int16_t size, void*) {
    if (task_ && !task_->ClaimWakeUp()) return;
    message_->SetLParam(TaskData(status, size));
    message_->Post();
}
