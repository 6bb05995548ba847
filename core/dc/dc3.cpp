/*
 * Codes a short message as the nearest of 256 remembered ones plus the bytes that differ, and
 * rebuilds it from that. Compress finds the nearest slot, writes the pairs and then stores the
 * message through Remember, whereas Expand leaves storing to its caller. The two ends agree only
 * while both histories take the same messages in the same order.
 */
#include "dc3.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Number of the bytes marked in care (bit k for byte k) that differ between slot and msg.
unsigned Differing(const std::uint8_t* slot, const std::uint8_t* msg, std::uint32_t care) {
#if defined(__SSE2__)
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + 16));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg + 16));
    auto lo = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0)));
    auto hi = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1)));
    // The compare gives 1 for equal bytes, so the inverted mask marks the differences. The next
    // steps count its 1-bits in pairs, nibbles and bytes; the multiplication adds the four byte
    // counts in the top byte, which holds the maximum of 32.
    std::uint32_t v = ~(lo | hi << 16) & care;
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
#else
    unsigned diff = 0;
    for (int k = 0; k < 32; ++k)
        diff += ((care >> k) & 1) & (slot[k] != msg[k]);
    return diff;
#endif
}

} // namespace

std::size_t PacketHistory::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                    std::size_t cbOutMax) {
    if (cbIn == 0 || cbIn > cbBufMaxType3) return cbIn;
    std::uint8_t msg[cbBufMaxType3] = {};
    std::memcpy(msg, in, cbIn);
    // Shifting a 32-bit value by 32 is undefined, so the full length has its own case; 3 bytes
    // give mask 7.
    const std::uint32_t care = cbIn == 32 ? ~0u : (1u << cbIn) - 1;

    // The first slot with the fewest differing bytes wins.
    unsigned best = cbBufMaxType3;
    int bestSlot = 0;
    for (int i = 0; i < kSlots; ++i) {
        unsigned diff = Differing(slots_[i], msg, care);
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
    // Storing comes last because the ring may be about to overwrite the very slot the pairs refer
    // to.
    Remember(in, cbIn);
    return result;
}

void PacketHistory::Remember(const std::uint8_t* in, std::size_t len) {
    if (len == 0 || len > cbBufMaxType3) return;
    // The tail must be zero: a longer message is later compared with, and rebuilt from, bytes past
    // len.
    std::memset(slots_[ring_], 0, cbBufMaxType3);
    std::memcpy(slots_[ring_], in, len);
    ring_ = static_cast<std::uint16_t>((ring_ + 1) % kSlots);
}

DcStatus PacketHistory::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                               std::size_t cbOutMax, std::size_t& length) const {
    if (cbIn < 2 || cbIn % 2 != 0) return DcStatus::DeltaPayload;
    std::size_t len = in[0];
    if (len == 0 || len > cbBufMaxType3) return DcStatus::DeltaLength;
    // Every offset is checked before the first write, so a rejected payload leaves out and length
    // untouched.
    for (std::size_t i = 2; i < cbIn; i += 2)
        if (in[i] >= len) return DcStatus::DeltaOffset;
    if (len > cbOutMax) return DcStatus::OutputCapacity;
    std::memcpy(out, slots_[in[1]], len);
    for (std::size_t i = 2; i < cbIn; i += 2)
        out[in[i]] = in[i + 1];
    length = len;
    return DcStatus::Ok;
}
