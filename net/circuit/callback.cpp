/*
 * Supplies the defaults: Run forwards to Perform, which returns 1, and Notify ignores the
 * completion.
 */
#include "net/circuit/callback.h"

DEFINE_CLASS_IDENTITY(yCircuitCallback, cUrgentChore)

yCircuitCallback::~yCircuitCallback() = default;

int yCircuitCallback::Run() {
    return Perform();
}

int yCircuitCallback::Perform() {
    return 1;
}

void yCircuitCallback::Notify(int16_t, int16_t, void*) {}
