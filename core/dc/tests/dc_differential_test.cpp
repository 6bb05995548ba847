// The compressor against its frozen reference on streams of random and periodic messages:
// every block must be the same, byte for byte, and expand to its message.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "dc_oracle.h"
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

Bytes Message(std::mt19937& rng) {
    std::uint32_t pick = rng();
    std::size_t n = pick % 5 == 0 ? 1 + rng() % 32 : pick % 5 == 1 ? 4097 + rng() % 1000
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
