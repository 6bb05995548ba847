/*
 * Checks which slot the history codec picks, where the pair limit ends the coding, how the ring
 * wraps and which payloads are refused. Compress stores each message itself, so Delta serves both
 * to code a message and to fill a history; a decoding history is filled through Remember.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dc_test_util.h"

using namespace dctest;

namespace {

Bytes Delta(PacketHistory& h, const Bytes& msg) {
    Bytes out(cbBufMaxType3);
    std::size_t n = h.Compress(msg.data(), msg.size(), out.data(), out.size());
    out.resize(n < msg.size() ? n : 0);
    return out;
}

Bytes Twenty(std::uint8_t base) {
    Bytes b(20);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(base + i);
    return b;
}

} // namespace

TEST(Codec3, AbcAgainstTheEmptyHistory) {
    PacketHistory h;
    Bytes msg = Text("abc");
    Bytes out(cbBufMaxType3);
    // Three bytes differ from the zeroed slot 0, so the result is 2 + 2 * 3 = 8. The codec returns
    // it although the message has only 3 bytes; comparing the two is up to the caller.
    ASSERT_EQ(h.Compress(msg.data(), msg.size(), out.data(), out.size()), 8u);
    out.resize(8);
    EXPECT_EQ(ToHex(out), "03 00 00 61 01 62 02 63");
    Bytes slot(h.Slot(0), h.Slot(0) + cbBufMaxType3);
    Bytes want(cbBufMaxType3, 0);
    std::memcpy(want.data(), "abc", 3);
    EXPECT_EQ(slot, want);
    EXPECT_EQ(h.RingPosition(), 1);
}

TEST(Codec3, DifferingBytesDecideTheResult) {
    // Up to 13 differing bytes give 2 + 2 * differing. At 13 that is 28, more than the 20 bytes of
    // the message, so the loop does not decode it; 14 gives the plain length.
    const struct {
        int differing;
        std::size_t result;
    } cases[] = {{0, 2}, {1, 4}, {13, 28}, {14, 20}};
    for (const auto& c : cases) {
        PacketHistory enc, dec;
        Bytes first = Twenty(0x40);
        Bytes second = first;
        for (int k = 0; k < c.differing; ++k)
            second[static_cast<std::size_t>(k)] ^= 0x80;
        Delta(enc, first);
        dec.Remember(first.data(), first.size());
        Bytes out(cbBufMaxType3);
        std::size_t n = enc.Compress(second.data(), second.size(), out.data(), out.size());
        EXPECT_EQ(n, c.result) << c.differing;
        if (n >= second.size()) continue;
        EXPECT_EQ(out[1], 0) << "slot 0 holds the first message";
        Bytes back(cbBufMaxType3);
        std::size_t len = 0;
        ASSERT_EQ(dec.Expand(out.data(), n, back.data(), back.size(), len), DcStatus::Ok);
        back.resize(len);
        EXPECT_EQ(back, second);
    }
}

TEST(Codec3, The257thMessageOverwritesSlotZero) {
    // first in slot 0, then 255 messages that differ from it in every byte.
    Bytes first = Twenty(0x41);
    auto fill = [&](PacketHistory& h) {
        Delta(h, first);
        // The bases run from 0x80 to 0xE3, so these bytes lie between 0x80 and 0xF6, clear of the
        // 0x41 to 0x54 in first.
        for (int i = 1; i < 256; ++i)
            Delta(h, Twenty(static_cast<std::uint8_t>(0x80 + i % 100)));
    };
    PacketHistory kept, lost;
    fill(kept);
    fill(lost);
    EXPECT_EQ(kept.RingPosition(), 0);
    EXPECT_EQ(ToHex(Delta(kept, first)), "14 00");
    // This is message 257 and takes slot 0. In kept, first was itself message 257 and was still
    // found, because the search runs before the store.
    Delta(lost, Twenty(0x01));
    EXPECT_TRUE(Delta(lost, first).empty());
}

TEST(Codec3, MostlyZeroMessageMatchesAnUnwrittenSlot) {
    PacketHistory h;
    Delta(h, Twenty(0x41));
    Bytes zeros(16, 0);
    zeros[5] = 9;
    // Slot 0 differs in all 16 bytes, the unwritten slots only at offset 5. The lowest of equals
    // wins, which gives length 16, slot 1 and the pair (5, 9).
    Bytes out = Delta(h, zeros);
    EXPECT_EQ(ToHex(out), "10 01 05 09");
}

TEST(Codec3, CorruptPayloadsAreRejected) {
    const struct {
        const char* payload;
        DcStatus status;
    } cases[] = {
        {"03", DcStatus::DeltaPayload},         {"03 00 01", DcStatus::DeltaPayload},
        {"00 00", DcStatus::DeltaLength},       {"21 00", DcStatus::DeltaLength},
        {"03 00 03 61", DcStatus::DeltaOffset}, {"03 00 00 61 FF 00", DcStatus::DeltaOffset},
        {"20 05 1F 01", DcStatus::Ok},
    };
    PacketHistory h;
    for (const auto& c : cases) {
        Bytes p = FromHex(c.payload);
        std::uint8_t out[cbBufMaxType3 + 1];
        // This guard byte lies just past the capacity; the last case writes at offset 31, the
        // highest one allowed.
        out[cbBufMaxType3] = 0xEE;
        std::size_t len = 0;
        EXPECT_EQ(h.Expand(p.data(), p.size(), out, cbBufMaxType3, len), c.status) << c.payload;
        EXPECT_EQ(out[cbBufMaxType3], 0xEE);
    }
}
