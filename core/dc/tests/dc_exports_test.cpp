/*
 * Runs the codecs through their exported functions with one common procedure. Each table row wraps
 * a codec's compress and expand calls in the Coder signature; the loop makes a round trip and then
 * repeats both directions with one byte too little room. restart comes before each coding call, so
 * that the sizes measured in the first pass still hold in the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dc_test_util.h"

using namespace dctest;

namespace {

using Coder = std::function<std::uint16_t(std::uint16_t cbIn, const std::uint8_t* in,
                                          std::uint16_t cbOutMax, std::uint8_t* out)>;

} // namespace

// Each codec through its exports: a round trip, and a capacity that is honoured.
TEST(Exports, CodecsRoundTripAndKeepToTheCapacity) {
    auto lzhC = std::unique_ptr<LzhCompressorState>(CreateLzhCompressor());
    auto lzhE = std::unique_ptr<LzhExpanderState>(CreateLzhExpander());
    auto splayC = std::unique_ptr<SplayState>(CreateSplayCompressor());
    auto splayE = std::unique_ptr<SplayState>(CreateSplayExpander());
    auto deltaC = std::unique_ptr<PacketHistory>(CreatePacketDeltaCompressor());
    auto deltaE = std::unique_ptr<PacketHistory>(CreatePacketDeltaExpander());
    auto storedC = std::unique_ptr<StoredState>(CreateStoredCompressor());
    auto storedE = std::unique_ptr<StoredState>(CreateStoredExpander());
    // Back to the states of the start, in which codec 3 knows one message on both sides.
    const Bytes known = Text("twenty bytes message");
    // The lambdas below hold the owning pointers by reference and call get() at each use, so they
    // see the histories that are replaced here.
    auto restart = [&] {
        ResetSplayCompressor(splayC.get());
        ResetSplayExpander(splayE.get());
        deltaC = std::make_unique<PacketHistory>();
        deltaE = std::make_unique<PacketHistory>();
        PacketDeltaRemember(deltaC.get(), 20, known.data());
        PacketDeltaRemember(deltaE.get(), 20, known.data());
    };
    // The codec 3 message differs from known in a single byte, the first "a" of "massage" at index
    // 14.
    const struct {
        const char* name;
        Bytes msg;
        Coder compress, expand;
    } cases[] = {
        {"codec 1", Bytes(500, 'q'),
         [&](auto n, auto in, auto max, auto out) {
             return LzhCompress(lzhC.get(), n, in, max, out);
         },
         [&](auto n, auto in, auto max, auto out) {
             return LzhExpand(lzhE.get(), n, in, max, out);
         }},
        {"codec 2", Text("the service and the session of the forum and"),
         [&](auto n, auto in, auto max, auto out) {
             return SplayCompress(splayC.get(), n, in, max, out);
         },
         [&](auto n, auto in, auto max, auto out) {
             return SplayExpand(splayE.get(), n, in, max, out);
         }},
        {"codec 3", Text("twenty bytes massage"),
         [&](auto n, auto in, auto max, auto out) {
             return PacketDeltaCompress(deltaC.get(), n, in, max, out);
         },
         [&](auto n, auto in, auto max, auto out) {
             return PacketDeltaExpand(deltaE.get(), n, in, max, out);
         }},
        {"stored", Text("xyz"),
         [&](auto n, auto in, auto max, auto out) {
             return StoredCompress(storedC.get(), n, in, max, out);
         },
         [&](auto n, auto in, auto max, auto out) {
             return StoredExpand(storedE.get(), n, in, max, out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::uint16_t>(c.msg.size());
        Bytes payload(cbBufMaxType0);
        restart();
        std::uint16_t p = c.compress(n, c.msg.data(), cbBufMaxType0, payload.data());
        // Equality is allowed, since a stored payload may be as long as its message.
        ASSERT_LE(p, n);
        Bytes back(cbBufMaxType0 + 8, 0xEE);
        // Puts the expander into the state that the compressor had when it began this message.
        restart();
        ASSERT_EQ(c.expand(p, payload.data(), cbBufMaxType0, back.data()), n);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + n), c.msg);

        // One byte short on either side: refused, nothing written past the capacity.
        auto untouched = [](const Bytes& b, std::size_t from) {
            return std::all_of(b.begin() + static_cast<long>(from), b.end(),
                               [](std::uint8_t x) { return x == 0xEE; });
        };
        Bytes small(cbBufMaxType0, 0xEE);
        restart();
        // Compress reports a refusal as a count of at least n, while expand below reports it as 0.
        EXPECT_GE(c.compress(n, c.msg.data(), static_cast<std::uint16_t>(p - 1), small.data()), n);
        EXPECT_TRUE(untouched(small, p - 1u));
        // The codec is told n - 1, and the 9 bytes from there on are checked: for a message of 20
        // bytes, indexes 19 to 27.
        Bytes tight(n + 8, 0xEE);
        restart();
        EXPECT_EQ(c.expand(p, payload.data(), static_cast<std::uint16_t>(n - 1), tight.data()), 0);
        EXPECT_TRUE(untouched(tight, n - 1u));
    }
}
