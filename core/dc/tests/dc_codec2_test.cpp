#include <gtest/gtest.h>

#include "dc_test_util.h"

using namespace dctest;

namespace {

// Gives an empty payload when the code does not fit, but s has adapted to the whole message in
// either case.
Bytes SplayCode(SplayState& s, const Bytes& msg) {
    Bytes out(cbBufMaxType2);
    std::size_t n = s.Compress(msg.data(), msg.size(), out.data(), out.size());
    out.resize(n <= cbBufMaxType2 ? n : 0);
    return out;
}

} // namespace

TEST(Codec2, VectorsFromTheInitialTree) {
    const struct {
        const char* msg;
        const char* payload;
    } cases[] = {
        {"abc", "46 3D 09 10"},
        {"A", "42 00 01"},
    };
    for (const auto& c : cases) {
        SplayState enc, dec;
        Bytes payload = SplayCode(enc, Text(c.msg));
        EXPECT_EQ(ToHex(payload), c.payload) << c.msg;
        Bytes out(cbBufMaxType2);
        std::size_t len = 0;
        ASSERT_EQ(dec.Expand(payload.data(), payload.size(), out.data(), out.size(), len),
                  DcStatus::Ok);
        out.resize(len);
        EXPECT_EQ(out, Text(c.msg));
    }
}

TEST(Codec2, ResetRestoresTheInitialCode) {
    SplayState enc, dec;
    Bytes first = SplayCode(enc, Text("abc"));
    Bytes out(cbBufMaxType2);
    std::size_t len = 0;
    ASSERT_EQ(dec.Expand(first.data(), first.size(), out.data(), out.size(), len), DcStatus::Ok);
    // The adapted tree codes "abc" differently; after a reset on both sides it is as new.
    EXPECT_NE(ToHex(SplayCode(enc, Text("abc"))), "46 3D 09 10");
    enc.Reset();
    EXPECT_EQ(ToHex(SplayCode(enc, Text("abc"))), "46 3D 09 10");
    // dec was not given the second "abc", so the trees are out of step at this point; the reset
    // inside Expand brings them together again.
    Bytes again = FromHex("46 3D 09 10");
    ASSERT_EQ(dec.Expand(again.data(), again.size(), out.data(), out.size(), len, true),
              DcStatus::Ok);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Text("abc"));
}

TEST(Codec2, ConsecutiveMessagesShareTheAdaptedTree) {
    std::mt19937 rng(7);
    SplayState enc, dec;
    for (int i = 0; i < 200; ++i) {
        // Every third message is short random data, the others are text. A tree left wrong by one
        // message shows up as a bad decode of a later one.
        Bytes msg = i % 3 ? Prose(rng, 1 + rng() % 600) : Random(rng, 1 + rng() % 50);
        Bytes payload = SplayCode(enc, msg);
        ASSERT_FALSE(payload.empty());
        Bytes out(cbBufMaxType2);
        std::size_t len = 0;
        ASSERT_EQ(dec.Expand(payload.data(), payload.size(), out.data(), out.size(), len),
                  DcStatus::Ok);
        out.resize(len);
        ASSERT_EQ(out, msg) << "message " << i;
    }
}

TEST(Codec2, OverlongCodeGivesCbInPlusOneAndStillAdapts) {
    // Byte 255 has a 9-bit initial code; alternating rare bytes keep the code long.
    std::mt19937 rng(3);
    Bytes msg = Random(rng, cbBufMaxType2);
    SplayState s;
    Bytes out(cbBufMaxType2);
    EXPECT_EQ(s.Compress(msg.data(), msg.size(), out.data(), out.size()), msg.size() + 1);
    // The payload did not fit, yet the tree has moved on, so "abc" no longer gets its initial
    // code.
    EXPECT_NE(ToHex(SplayCode(s, Text("abc"))), "46 3D 09 10");
}

TEST(Codec2, CorruptPayloadsAreRejectedAndLeaveTheTree) {
    // A run of byte 255 soon codes as single 1-bits: more of them make over 4,096 bytes.
    SplayState gen;
    Bytes overlong = SplayCode(gen, Bytes(cbBufMaxType2, 0xFF));
    // The cut removes the end of the stream and at most 24 one-bit codes. The 64 bytes of 1-bits
    // add 512 codes, which takes the count past 4,096.
    overlong.resize(overlong.size() - 3);
    overlong.insert(overlong.end(), 64, 0xFF);
    const struct {
        Bytes payload;
        DcStatus status;
    } cases[] = {
        {FromHex("46 3D 09"), DcStatus::SplayBits}, // end symbol cut off
        {FromHex("46"), DcStatus::SplayBits},
        {overlong, DcStatus::SplayTooLong},
        {FromHex("00 01"), DcStatus::SplayEmpty}, // the end symbol alone
    };
    for (const auto& c : cases) {
        SplayState s;
        Bytes out(cbBufMaxType2);
        std::size_t len = 0;
        EXPECT_EQ(s.Expand(c.payload.data(), c.payload.size(), out.data(), out.size(), len),
                  c.status);
        // These bytes mean "abc" in the initial tree, so decoding them shows that the failed call
        // put the tree back.
        Bytes good = FromHex("46 3D 09 10");
        ASSERT_EQ(s.Expand(good.data(), good.size(), out.data(), out.size(), len), DcStatus::Ok);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Text("abc"));
    }
}

// With stopWhenFull the coder may give up early, once the code cannot fit the limit even at
// the fewest bits the symbols to come can cost; a code that fits exactly must still come
// out whole. Runs of one byte and messages of two or three byte values cost one or two bits
// a symbol once their leaves are near the root, which is where an early stop comes closest
// to a code that fits.
TEST(Codec2, StopsEarlyOnlyWhenTheCodeCannotFit) {
    std::mt19937 rng(5);
    std::vector<Bytes> msgs;
    for (std::size_t n = 1; n <= 64; ++n) {
        msgs.push_back(Bytes(n, 'a'));
        msgs.push_back(Bytes(n * 17, 'a'));
        msgs.push_back(Prose(rng, n * 23));
        for (unsigned values : {2u, 3u}) {
            Bytes few(n * 11);
            for (auto& b : few)
                b = static_cast<std::uint8_t>('x' + rng() % values);
            msgs.push_back(few);
        }
    }
    for (const Bytes& msg : msgs) {
        SplayState whole;
        const Bytes code = SplayCode(whole, msg);
        ASSERT_FALSE(code.empty());
        for (std::size_t limit : {code.size(), code.size() - 1}) {
            SplayState s;
            Bytes out(cbBufMaxType2);
            std::size_t r = s.Compress(msg.data(), msg.size(), out.data(), limit, true);
            if (limit == code.size()) {
                ASSERT_EQ(r, code.size()) << msg.size();
                EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r)), code);
            } else {
                EXPECT_EQ(r, msg.size() + 1) << msg.size();
            }
        }
    }
}
