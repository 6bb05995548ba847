// The platform's clock source (internal).
#pragma once

#include <cstdint>
#include <ctime>

namespace win16 {

uint64_t ElapsedMs(); // milliseconds since the process started, virtual time included
bool ClockFrozen();
void AdvanceClock(uint64_t ms);
uint32_t TickStart();
std::time_t WallStart();

} // namespace win16
