// yAsynCommScheduler: the comm scheduler (placeholder until the scheduler lands).
#pragma once

#include "core/sched/brnmsg.h"
#include "core/sched/chore.h"
#include "framework/chore.h"

class yAsynCommScheduler : public cChore {
public:
    yAsynCommScheduler();
    ~yAsynCommScheduler() override;
    int Run() override;
    void AddChore(yMsgChore* chore);
    int Wake(yBrnMsg* msg);
    DECLARE_CLASS_IDENTITY()
};
