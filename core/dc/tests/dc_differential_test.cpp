// The compressor against its frozen reference on streams of random and periodic messages:
// every block must be the same, byte for byte, and expand to its message.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "dc1.h"
#include "dc_oracle.h"
#include "dc_oracle_expander.h"
#include "dc_test_util.h"

using namespace dctest;

namespace {

// period bytes of noise repeated, with a few bytes changed: long matches at every distance.
Bytes Periodic(std::mt19937& rng, std::size_t n, std::size_t period) {
    Bytes unit = Random(rng, period);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = unit[i % period];
    for (std::uint32_t k = rng() % 4; k > 0; --k)
        b[rng() % n] = static_cast<std::uint8_t>(rng());
    return b;
}

// Letters and short copies at short distances, overlapping ones included: many items.
Bytes Copies(std::mt19937& rng, std::size_t n) {
    Bytes b;
    while (b.size() < n) {
        if (b.size() < 24 || rng() % 2 == 0) {
            b.push_back(static_cast<std::uint8_t>('a' + rng() % 20));
            continue;
        }
        const std::size_t dist = 1 + rng() % 24;
        for (std::size_t k = 3 + rng() % 14; k > 0 && b.size() < n; --k)
            b.push_back(b[b.size() - dist]);
    }
    return b;
}

// Letters from the first k of the alphabet: short matches everywhere.
Bytes Letters(std::mt19937& rng, std::size_t n, std::uint32_t k) {
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<std::uint8_t>('a' + rng() % k);
    return b;
}

Bytes Message(std::mt19937& rng) {
    std::uint32_t pick = rng();
    std::size_t n = pick % 5 == 0   ? 1 + rng() % 32
                    : pick % 5 == 1 ? 4097 + rng() % 1000
                                    : 1 + rng() % 4096;
    switch (pick >> 8 & 3) {
    case 0:
        return Random(rng, n);
    case 1:
        return Prose(rng, n);
    default:
        return Periodic(rng, n, 1 + (pick >> 12) % (pick & 0x10000 ? 300 : 8));
    }
}

} // namespace

TEST(Differential, BlocksEqualTheReferenceOnRandomAndPeriodicStreams) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        auto reference = std::make_unique<dcoracle::DcCompressor>();
        Pair pair;
        pair.c->set_trace(0);
        pair.e->set_trace(0);
        for (int i = 0; i < 60; ++i) {
            Bytes msg = Message(rng);
            ASSERT_TRUE(reference->Compress(msg.data(), msg.size(), nullptr, 0));
            auto want = reference->LastBlock();
            Bytes block = pair.Compress(msg);
            ASSERT_EQ(block, Bytes(want.begin(), want.end()))
                << "seed " << seed << " message " << i << " (" << msg.size() << " bytes)";
            Bytes back;
            ASSERT_TRUE(pair.Expand(block, back));
            ASSERT_EQ(back, msg) << "seed " << seed << " message " << i;
        }
    }
}

// The codec-1 expander against its frozen predecessor on payloads of text, noise and repeats,
// whole and damaged (bits flipped, a byte changed, cut short): the same status, and the same
// message when it succeeds, with room to spare and with exactly the message's room.
TEST(Differential, Codec1ExpanderEqualsTheReferenceOnWholeAndDamagedPayloads) {
    std::mt19937 rng(7);
    auto compressor = std::make_unique<LzhCompressorState>();
    auto expander = std::make_unique<LzhExpanderState>();
    int expanded = 0;
    for (int i = 0; i < 240; ++i) {
        const std::size_t n = i % 3 == 0 ? 1 + rng() % 4096 : 3000 + rng() % 1097;
        Bytes msg = i % 5 == 0   ? Copies(rng, n)
                    : i % 5 == 1 ? Letters(rng, n, 4 + rng() % 40)
                    : i % 5 == 2 ? Random(rng, n)
                    : i % 5 == 3 ? Periodic(rng, n, 1 + rng() % 40)
                                 : Prose(rng, n);
        Bytes payload(n + 1);
        const std::size_t cb = compressor->Compress(msg.data(), n, payload.data(), payload.size());
        if (cb > n) continue;
        payload.resize(cb);
        for (int v = 0; v < 12; ++v) {
            Bytes in = payload;
            if (v == 1) in.resize(2 + rng() % (cb - 1));
            for (int k = v < 2 ? 0 : 1 + static_cast<int>(rng() % 3); k > 0; --k) {
                const std::size_t at = 2 + rng() % (cb - 2);
                if (v % 2)
                    in[at] = static_cast<std::uint8_t>(rng());
                else
                    in[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            for (std::size_t room : {std::size_t{4096}, n}) {
                Bytes want(room), got(room);
                std::size_t wantLen = 0, gotLen = 0;
                const DcStatus ws =
                    dcoracle::LzhExpand(in.data(), in.size(), want.data(), room, wantLen);
                const DcStatus gs =
                    expander->Expand(in.data(), in.size(), got.data(), room, gotLen);
                ASSERT_EQ(gs, ws) << "message " << i << " variant " << v << " room " << room;
                if (gs != DcStatus::Ok) continue;
                ASSERT_EQ(gotLen, wantLen);
                ASSERT_TRUE(std::equal(
                    got.begin(), got.begin() + static_cast<std::ptrdiff_t>(gotLen), want.begin()))
                    << "message " << i << " variant " << v << " room " << room;
                if (v == 0) {
                    ASSERT_TRUE(std::equal(msg.begin(), msg.end(), got.begin()));
                }
                ++expanded;
            }
        }
    }
    EXPECT_GT(expanded, 400);
}
