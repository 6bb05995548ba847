#include "dc3.h"

#include <cstring>

std::size_t PacketHistory::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                    std::size_t cbOutMax) {
    if (cbIn == 0 || cbIn > cbBufMaxType3) return cbIn;
    std::uint8_t msg[cbBufMaxType3] = {};
    std::uint8_t care[cbBufMaxType3] = {};
    std::memcpy(msg, in, cbIn);
    std::memset(care, 1, cbIn);

    // The first slot with the fewest differing bytes wins.
    unsigned best = cbBufMaxType3;
    int bestSlot = 0;
    for (int i = 0; i < kSlots; ++i) {
        unsigned diff = 0;
        for (std::size_t k = 0; k < cbBufMaxType3; ++k)
            diff += (slots_[i][k] != msg[k]) & care[k];
        if (diff < best) {
            best = diff;
            bestSlot = i;
            if (diff == 0) break;
        }
    }

    std::size_t result = cbIn;
    if (best <= kMaxPairs && 2 + 2 * best <= cbOutMax) {
        out[0] = static_cast<std::uint8_t>(cbIn);
        out[1] = static_cast<std::uint8_t>(bestSlot);
        std::size_t n = 2;
        for (std::size_t k = 0; k < cbIn; ++k) {
            if (slots_[bestSlot][k] != msg[k]) {
                out[n++] = static_cast<std::uint8_t>(k);
                out[n++] = msg[k];
            }
        }
        result = n;
    }
    Remember(in, cbIn);
    return result;
}

void PacketHistory::Remember(const std::uint8_t* in, std::size_t len) {
    if (len == 0 || len > cbBufMaxType3) return;
    std::memset(slots_[ring_], 0, cbBufMaxType3);
    std::memcpy(slots_[ring_], in, len);
    ring_ = static_cast<std::uint16_t>((ring_ + 1) % kSlots);
}

DcStatus PacketHistory::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                               std::size_t cbOutMax, std::size_t& length) const {
    if (cbIn < 2 || cbIn % 2 != 0) return DcStatus::DeltaPayload;
    std::size_t len = in[0];
    if (len == 0 || len > cbBufMaxType3) return DcStatus::DeltaLength;
    for (std::size_t i = 2; i < cbIn; i += 2)
        if (in[i] >= len) return DcStatus::DeltaOffset;
    if (len > cbOutMax) return DcStatus::OutputCapacity;
    std::memcpy(out, slots_[in[1]], len);
    for (std::size_t i = 2; i < cbIn; i += 2)
        out[in[i]] = in[i + 1];
    length = len;
    return DcStatus::Ok;
}
