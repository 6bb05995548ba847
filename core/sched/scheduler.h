// yAsynScheduler: the idle scheduler (placeholder until the scheduler lands).
#pragma once

#include "core/sched/brnmsg.h"
#include "core/sched/chore.h"
#include "framework/chore.h"

class yAsynScheduler : public cIdleChore {
public:
    yAsynScheduler();
    ~yAsynScheduler() override;
    int Run() override;
    void AddChore(yMsgChore* chore);
    void Wake(yBrnMsg* msg);
    DECLARE_CLASS_IDENTITY()
};
