// yCircuitCallback: how a circuit reports the completion of an operation.
#pragma once

#include <cstdint>

#include "framework/chore.h"

class yCircuitCallback : public cUrgentChore {
public:
    yCircuitCallback() = default;
    ~yCircuitCallback() override;

    // The framework chore's action; the library never schedules a callback.
    int Run() override;
    virtual int Perform();
    // Called once per completed operation: status 0 success, negative failure.
    virtual void Notify(int16_t status, int16_t size, void* buffer);

    DECLARE_CLASS_IDENTITY()
};
