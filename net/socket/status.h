// Status codes of sockets and circuits beyond the stacks' own: 0 success, negative failure.
#pragma once

#include <cstdint>

// No handle, no stack library, not connected or connection lost.
inline constexpr int16_t kNetNotConnected = -1;
// No notification slot was free for a circuit's chore; the circuit cannot carry data.
inline constexpr int16_t kNetNoSlots = -2;
// A stream length of 0x8000 or more, or a size outside 0..32767.
inline constexpr int16_t kNetBadLength = -3;
// The peer ended the stream (a receive that got 0 bytes for a request of more than 0).
inline constexpr int16_t kNetClosedByPeer = -101;
// Accept found no connection yet: the listener keeps waiting.
inline constexpr int16_t kNetAcceptPending = 1;

// The largest message one Read or Write moves.
inline constexpr int16_t kNetMaxMessage = 32767;
