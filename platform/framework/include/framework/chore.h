// Framework chores: work the application runs from its message loop.
#pragma once

#include "framework/object.h"
#include "win16/loop.h"

// An ordinary chore: run once by the application when its queue is next empty.
class cChore : public cObject {
public:
    enum Kind : uint16_t { kOrdinary = 0, kIdle = 1, kUrgent = 2 };
    explicit cChore(Kind kind = kOrdinary) : kind_(kind) {}
    ~cChore() override;
    virtual int Run();
    Kind GetKind() const { return kind_; }
    DECLARE_CLASS_IDENTITY()

private:
    Kind kind_;
};

// An idle chore: run again and again whenever the application's queue is empty.
class cIdleChore : public cChore {
public:
    cIdleChore() : cChore(kIdle) {}
    // Milliseconds until the chore has work again; 0 = at once, WAIT_FOREVER = not before the
    // next message. The loop blocks no longer than the smallest answer.
    virtual DWORD IdleWait();
    DECLARE_CLASS_IDENTITY()
};

// An urgent chore: run once before the next message is taken.
class cUrgentChore : public cChore {
public:
    cUrgentChore() : cChore(kUrgent) {}
    DECLARE_CLASS_IDENTITY()
};
