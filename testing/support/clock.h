// The platform's clock held still for the lifetime of the guard.
#pragma once

#include "win16/testhooks.h"

namespace kittest {

class FrozenClock {
public:
    FrozenClock() { Win16FreezeClock(true); }
    ~FrozenClock() { Win16FreezeClock(false); }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;

    void Advance(DWORD ms) { Win16AdvanceClock(ms); }
};

} // namespace kittest
