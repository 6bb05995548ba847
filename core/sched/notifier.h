// Notifiers: what a notification slot holds, called when its message arrives.
#pragma once

#include "core/sched/brnmsg.h"
#include "core/sched/yobject.h"

class yMsgNotifier : public yObject {
public:
    yMsgNotifier() = default;
    ~yMsgNotifier() override;
    virtual void Notify(yBrnMsg* msg);
    virtual void SetValue(int32_t v);
    int32_t GetValue() const { return value_; }
    DECLARE_CLASS_IDENTITY()

protected:
    int32_t value_ = 0;
};

// Wakes the idle scheduler's sleeper whose notification slot word is the message's wParam.
class yWakeNotifier : public yMsgNotifier {
public:
    yWakeNotifier() = default;
    ~yWakeNotifier() override;
    void Notify(yBrnMsg* msg) override;
    void SetValue(int32_t v) override; // stores 0
    int32_t GetValue() const { return value_; }
    DECLARE_CLASS_IDENTITY()
};
