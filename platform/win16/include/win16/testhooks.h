// Controls of the platform for tests and fixtures.
#pragma once

#include "win16/types.h"

// Virtual time: while frozen, the clocks move only by Win16AdvanceClock, and a wait of the
// message loop advances them by its time-out instead of sleeping.
void Win16FreezeClock(bool frozen);
void Win16AdvanceClock(DWORD ms);

// Children adopted from now on are watched through the SIGCHLD pipe, as where pidfds are refused.
void Win16WatchChildrenBySignal(bool on);
