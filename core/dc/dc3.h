#pragma once

#include <cstddef>
#include <cstdint>

#include "dcstatus.h"

// Codec 3: a short message as a slot of the last 256 short messages plus the bytes that
// differ. Payload: length, slot, then (offset, byte) pairs.
class PacketHistory {
public:
    static constexpr int kSlots = 256;
    static constexpr int kMaxPairs = 13;

    // Payload length, or cbIn when more than 13 bytes differ from every slot (or the payload
    // would not fit cbOutMax). Stores the message in the history in every case.
    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax);

    // Rebuilds the message from one payload; the history is not changed.
    DcStatus Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                    std::size_t cbOutMax, std::size_t& length) const;

    // Stores a message of 1..32 bytes at the ring position and advances it.
    void Remember(const std::uint8_t* in, std::size_t len);

    const std::uint8_t* Slot(int i) const { return slots_[i]; }
    int RingPosition() const { return ring_; }

private:
    std::uint8_t slots_[kSlots][cbBufMaxType3] = {};
    std::uint16_t ring_ = 0;
};
