// The platform's clock source (internal).
#pragma once

#include <cstdint>
#include <ctime>

namespace win16 {

uint64_t ElapsedMs(); // milliseconds since the process started, virtual time included
bool ClockFrozen();
// The tick count from the coarse host clock (a few milliseconds behind at most, never behind a
// GetTickCount already returned): cheap enough for stamping every posted message.
uint32_t StampTicks();
// The host's coarse monotonic clock in milliseconds (real time, never frozen).
uint64_t CoarseHostMs();
void AdvanceClock(uint64_t ms);
uint32_t TickStart();
std::time_t WallStart();

} // namespace win16
