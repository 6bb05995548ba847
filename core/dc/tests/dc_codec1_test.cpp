/*
 * Exercises the codec-1 compressor and expander directly, mostly through one small wrapper that
 * sizes the buffers and trims the results. Messages go through both sides and must come back
 * equal. Other payloads are put together bit by bit, to reach code shapes and damage that a round
 * trip would not show. These are written in stream order: message length, item count, code-length
 * code, literal code, position code, then the items. The last test feeds whole inputs in
 * 4,096-byte messages and reads the match finder's counters instead of the output.
 */
#include <gtest/gtest.h>

#include "dc_test_util.h"
#include "lzh_stream.h"
#include "repeating_input.h"

using namespace dctest;

namespace {

struct Lzh {
    std::unique_ptr<LzhCompressorState> c = std::make_unique<LzhCompressorState>();
    std::unique_ptr<LzhExpanderState> e = std::make_unique<LzhExpanderState>();

    // Returns the codec's raw result, which can be one more than the message length and so 4,097
    // for a full message. The payload buffer holds 4,096 bytes, hence the min before the resize;
    // without it the vector would grow by a byte that was never coded.
    std::size_t Compress(const Bytes& msg, Bytes& payload) {
        payload.assign(cbBufMaxType1, 0);
        std::size_t n = c->Compress(msg.data(), msg.size(), payload.data(), payload.size());
        payload.resize(std::min(n, payload.size()));
        return n;
    }
    // Offers the full 4,096 bytes of room whatever the message. On any failure msg comes back
    // empty, so callers may compare the outputs of two failed calls.
    DcStatus Expand(const Bytes& payload, Bytes& msg) {
        msg.assign(cbBufMaxType1, 0);
        std::size_t len = 0;
        DcStatus st = e->Expand(payload.data(), payload.size(), msg.data(), msg.size(), len);
        msg.resize(st == DcStatus::Ok ? len : 0);
        return st;
    }
};

// Bytes with Fibonacci frequencies in random order: the rarest need codes over 12 bits.
Bytes Skewed(std::mt19937& rng) {
    Bytes b;
    unsigned f0 = 1, f1 = 1;
    // The counts run 1, 1, 2, 3, 5 and so on. Sixteen symbols take 2,583 bytes, and symbol 16
    // would need 1,597 but gets the remaining 1,513, so the message has 17 different bytes.
    for (std::uint8_t sym = 0; b.size() < cbBufMaxType1; ++sym) {
        for (unsigned i = 0; i < f0 && b.size() < cbBufMaxType1; ++i)
            b.push_back(sym);
        unsigned f2 = f0 + f1;
        f0 = f1;
        f1 = f2;
    }
    // Without the shuffle each symbol would stand in one run and be coded as matches, and the
    // literal frequencies would no longer be skewed.
    std::shuffle(b.begin(), b.end(), rng);
    return b;
}

// The items of the single block: 16 bits after the message length.
unsigned ItemCount(const Bytes& payload) {
    // The item count is stored high byte first, unlike the message length before it, which is low
    // byte first. Holds the total only while the payload is a single block.
    return payload[2] << 8 | payload[3];
}

} // namespace

TEST(Codec1, RoundTripsAndResults) {
    std::mt19937 rng(11);
    Bytes periodic(3000);
    // The 7-letter unit moves up by one letter every 700 bytes. As 700 is a multiple of 7, each
    // stretch starts at the beginning of a unit.
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = static_cast<std::uint8_t>("abcdefg"[i % 7] + (i / 700));
    const struct {
        const char* name;
        Bytes msg;
        bool shorter;
    } cases[] = {
        {"one byte", Text("A"), false},
        {"abc", Text("abc"), false},
        {"4096 random", Random(rng, 4096), false},
        {"4096 equal", Bytes(4096, 'x'), true},
        {"prose", Prose(rng, 4096), true},
        {"short prose", Prose(rng, 300), true},
        {"skewed", Skewed(rng), true},
        {"periodic", periodic, true},
        {"three literals", Text("xxx"), false},
    };
    // One pair of states serves all cases in turn, so a result must not depend on the messages
    // coded before it.
    Lzh lzh;
    for (const auto& c : cases) {
        Bytes payload, back;
        std::size_t n = lzh.Compress(c.msg, payload);
        // A payload longer than the message is reported as the message length plus one, and there
        // is then nothing to expand.
        if (!c.shorter) {
            EXPECT_EQ(n, c.msg.size() + 1) << c.name;
            continue;
        }
        ASSERT_LT(n, c.msg.size()) << c.name;
        ASSERT_EQ(lzh.Expand(payload, back), DcStatus::Ok) << c.name;
        EXPECT_EQ(back, c.msg) << c.name;
    }
}

TEST(Codec1, EqualBytesAreOneLiteralThenLongestMatches) {
    Lzh lzh;
    Bytes payload;
    ASSERT_LT(lzh.Compress(Bytes(4096, 'x'), payload), 30u);
    // 1 literal, 15 matches of 256 and one of 255.
    EXPECT_EQ(ItemCount(payload), 17u);
}

TEST(Codec1, PayloadOfExactlyCbInIsReturnedAsCbIn) {
    // Prose of growing length: the first one whose payload reaches its length.
    std::mt19937 rng(2);
    Lzh lzh;
    bool found = false;
    for (int i = 0; i < 2000 && !found; ++i) {
        // The lengths cycle through 12 to 51, where the header and code tables weigh about as much
        // as what the matches and short codes save.
        Bytes msg = Prose(rng, 12 + static_cast<std::size_t>(i % 40));
        Bytes payload, back;
        std::size_t n = lzh.Compress(msg, payload);
        if (n != msg.size()) continue;
        found = true;
        ASSERT_EQ(lzh.Expand(payload, back), DcStatus::Ok);
        EXPECT_EQ(back, msg);
        // The same message through the full compressor: a tie saves nothing, so another block type
        // has to be chosen.
        Pair p;
        Bytes block = p.Compress(msg);
        EXPECT_NE(block[0], 1) << "not shorter than the message: never type 1";
    }
    // Keeps the test from passing without having met a single tie.
    EXPECT_TRUE(found);
}

TEST(Codec1, ExpandsEncodingsOfOtherEncoders) {
    // Codes of 1 to 16 bits for the 17 letters a..q, each sent once.
    std::vector<int> longLen(114, 0);
    // Lengths 1 to 16 plus a second 16 fill the code space exactly: 1/2 + 1/4 + ... + 1/65536 +
    // 1/65536 = 1. Any other last length would make the code invalid.
    for (int i = 0; i < 17; ++i)
        longLen[static_cast<std::size_t>(97 + i)] = i < 16 ? i + 1 : 16;
    LzhStream longCodes(17);
    longCodes.Put(16, 17);
    PutLiteralLengths(longCodes, longLen);
    // A count of 0 is followed by the one symbol the code consists of, which then costs no bits.
    // No item here is a match, so this position code is never used.
    longCodes.Put(4, 0).Put(4, 0);
    for (unsigned s = 97; s < 114; ++s)
        longCodes.Symbol(longLen, s);

    // Two blocks: "aba" as literals, then one match of 5 at distance 3 in zero-bit codes.
    auto twoBlocks = [](unsigned msgLen) {
        std::vector<int> ab(99, 0);
        ab[97] = ab[98] = 1;
        LzhStream s(msgLen);
        s.Put(16, 3);
        PutLiteralLengths(s, ab);
        s.Put(4, 0).Put(4, 0);
        s.Symbol(ab, 'a').Symbol(ab, 'b').Symbol(ab, 'a');
        // All three codes have a single symbol, so the item itself takes no bits. Literal symbol
        // 253 + n means a match of n bytes, here 258 for 5. The match is longer than its distance,
        // so it reads bytes it has just written: "aba" grows by "abaab". With a message length of
        // 6 only the first three of them are kept.
        s.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 5 + 253).Put(4, 0).Put(4, 2);
        s.Put(1, 0); // distance - 1 = 2 + this bit
        return s.Bytes();
    };

    const struct {
        const char* name;
        Bytes payload;
        const char* msg;
    } cases[] = {
        {"codes up to 16 bits", longCodes.Bytes(), "abcdefghijklmnopq"},
        {"two blocks", twoBlocks(8), "abaabaab"},
        {"match cut at the message length", twoBlocks(6), "abaaba"},
    };
    Lzh lzh;
    for (const auto& c : cases) {
        Bytes back;
        ASSERT_EQ(lzh.Expand(c.payload, back), DcStatus::Ok) << c.name;
        EXPECT_EQ(back, Text(c.msg)) << c.name;
    }
}

TEST(Codec1, MissingStreamBytesReadAsZeros) {
    std::mt19937 rng(4);
    Lzh lzh;
    for (const Bytes& msg : {Prose(rng, 2000), Bytes(4096, 'x'), Skewed(rng)}) {
        Bytes payload, full, cut;
        ASSERT_LT(lzh.Compress(msg, payload), msg.size());
        // Each cut payload is paired with one of the original length whose last bytes are zeros;
        // both must end in the same status and the same bytes.
        for (std::size_t drop = 1; drop <= 3; ++drop) {
            Bytes shorter(payload.begin(), payload.end() - static_cast<long>(drop));
            Bytes padded = shorter;
            padded.insert(padded.end(), drop, 0);
            DcStatus a = lzh.Expand(shorter, cut);
            DcStatus b = lzh.Expand(padded, full);
            EXPECT_EQ(a, b);
            EXPECT_EQ(cut, full);
            if (a == DcStatus::Ok) {
                // The length field at the front is untouched by the cut, so a success still yields
                // the full length. The content is not compared with the message, since the lost
                // bits may have mattered.
                EXPECT_EQ(cut.size(), msg.size());
            }
        }
    }
}

// Messages that end in a match, at distances that take each of the expander's copies, with
// the end at every offset of a copy step; expanded with exactly the message's room, and
// nothing after it written.
TEST(Codec1, MatchAtTheEndStaysInsideTheOutput) {
    std::mt19937 rng(9);
    // Noise offers hardly any matches of its own, and 64 bytes are enough for the largest
    // distance, 40, to stay inside the message.
    const Bytes head = Random(rng, 64);
    const struct {
        const char* name;
        std::size_t dist;
    } cases[] = {{"wide steps", 40}, {"word steps", 11}, {"byte steps", 3}, {"one byte", 1}};
    Lzh lzh;
    for (const auto& c : cases) {
        // Seventeen lengths in a row put the end at every offset of a 16-byte step. All are below
        // 256, so one match can cover the whole tail.
        for (std::size_t tail = 100; tail < 100 + 17; ++tail) {
            SCOPED_TRACE(testing::Message() << c.name << ", tail " << tail);
            Bytes msg = head;
            while (msg.size() < head.size() + tail)
                msg.push_back(msg[msg.size() - c.dist]);
            Bytes payload;
            ASSERT_LT(lzh.Compress(msg, payload), msg.size());
            // The 32 extra bytes are a guard area. The expander is told only of the message's
            // room, so a copy step that runs past the end shows up as a changed 0xEE.
            Bytes back(msg.size() + 32, 0xEE);
            std::size_t len = 0;
            ASSERT_EQ(lzh.e->Expand(payload.data(), payload.size(), back.data(), msg.size(), len),
                      DcStatus::Ok);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(len)), msg);
            EXPECT_EQ(Bytes(back.begin() + static_cast<long>(msg.size()), back.end()),
                      Bytes(32, 0xEE));
        }
    }
}

namespace {

// Header of a block of n items whose literal code is 'a' and 'b' in 1 bit each.
LzhStream AbBlock(unsigned msgLen, unsigned items) {
    std::vector<int> ab(99, 0);
    ab[97] = ab[98] = 1;
    LzhStream s(msgLen);
    s.Put(16, items);
    PutLiteralLengths(s, ab);
    return s;
}

// Starts a block of one item with a valid code-length code and stops before the 9-bit literal
// count, so that the cases below can damage the literal code alone.
LzhStream FullCodeLengths(unsigned msgLen) {
    LzhStream s(msgLen);
    s.Put(16, 1).Lengths(5, FullLengthCode(), true);
    return s;
}

} // namespace

TEST(Codec1, CorruptPayloadsAreRejected) {
    const std::vector<int> t = FullLengthCode();
    // Each payload is valid up to the fault it is named for, as an earlier fault would give
    // another status. Lengths {1, 2} fill 3/4 of the code space and {1, 1, 1} fill 3/2; both are
    // refused. In the zero-run cases the run ends one past the count: 3 lengths and a run of 1, a
    // run of 6 for 5, a run of 31 for 30.
    const struct {
        const char* name;
        Bytes payload;
        DcStatus status;
    } cases[] = {
        {"no length field", FromHex("05"), DcStatus::LzhLength},
        {"message length 0", FromHex("00 00 00 01"), DcStatus::LzhLength},
        {"message length 4097", FromHex("01 10 00 01"), DcStatus::LzhLength},
        {"item count 0", LzhStream(3).Put(16, 0).Bytes(), DcStatus::LzhItemCount},
        {"20 code-length lengths", LzhStream(3).Put(16, 1).Put(5, 20).Bytes(), DcStatus::LzhCount},
        {"code-length symbol 19", LzhStream(3).Put(16, 1).Put(5, 0).Put(5, 19).Bytes(),
         DcStatus::LzhSymbol},
        {"code length 17", LzhStream(3).Put(16, 1).Put(5, 1).Length(17).Bytes(),
         DcStatus::LzhCodeLength},
        {"code-length code short of the space",
         LzhStream(3).Put(16, 1).Lengths(5, {1, 2}, false).Bytes(), DcStatus::LzhIncomplete},
        {"code-length code over the space",
         LzhStream(3).Put(16, 1).Lengths(5, {1, 1, 1}, true).Bytes(), DcStatus::LzhIncomplete},
        {"zero run past 3 lengths",
         LzhStream(3).Put(16, 1).Put(5, 3).Length(1).Length(2).Length(2).Put(2, 1).Bytes(),
         DcStatus::LzhZeroRun},
        {"511 literal lengths", FullCodeLengths(3).Put(9, 511).Bytes(), DcStatus::LzhCount},
        {"literal symbol 510", FullCodeLengths(3).Put(9, 0).Put(9, 510).Bytes(),
         DcStatus::LzhSymbol},
        {"literal zero run past the count",
         FullCodeLengths(3).Put(9, 5).Symbol(t, 1).Put(4, 3).Bytes(), DcStatus::LzhZeroRun},
        {"long zero run past the count",
         FullCodeLengths(3).Put(9, 30).Symbol(t, 2).Put(9, 11).Bytes(), DcStatus::LzhZeroRun},
        {"literal code of one 1-bit length", FullCodeLengths(3).Put(9, 1).Symbol(t, 3).Bytes(),
         DcStatus::LzhIncomplete},
        {"14 position lengths", AbBlock(3, 3).Put(4, 14).Bytes(), DcStatus::LzhCount},
        {"position symbol 13", AbBlock(3, 3).Put(4, 0).Put(4, 13).Bytes(), DcStatus::LzhSymbol},
        {"position code short of the space", AbBlock(3, 3).Lengths(4, {2, 2, 2}, false).Bytes(),
         DcStatus::LzhIncomplete},
        {"match before any byte",
         LzhStream(5)
             .Put(16, 1)
             .Put(5, 0)
             .Put(5, 0)
             .Put(9, 0)
             .Put(9, 258)
             .Put(4, 0)
             .Put(4, 0)
             .Bytes(),
         DcStatus::LzhDistance},
    };
    Lzh lzh;
    for (const auto& c : cases) {
        Bytes back;
        EXPECT_EQ(lzh.Expand(c.payload, back), c.status) << c.name;
    }
}

TEST(Codec1, CopyFromBeforeTheFirstByteIsRejected) {
    // Literal 'a', then a match of 3 at distance 2 (one byte written so far).
    std::vector<int> len(257, 0);
    // Two 1-bit codes fill the space, so the literal code is valid and decoding gets as far as the
    // match.
    len['a'] = 1;
    len[256] = 1; // match length 3
    // The length 4 is just what the literal and the match would produce, which leaves the distance
    // as the only fault.
    LzhStream s(4);
    s.Put(16, 2);
    PutLiteralLengths(s, len);
    s.Put(4, 0).Put(4, 1); // position symbol 1: distance 2
    s.Symbol(len, 'a').Symbol(len, 256);
    Lzh lzh;
    Bytes back;
    EXPECT_EQ(lzh.Expand(s.Bytes(), back), DcStatus::LzhDistance);
}

// Inputs that give every lookup many candidates sharing a short prefix: the repeating input
// ("abc" and a random letter) and random units repeated with a few bytes changed. The work of
// the match finder, counted in chain entries visited per lookup, stays within a fixed bound
// (an unbounded walk of the 3-byte chain visits over a hundred on the repeating input).
TEST(Codec1, MatchFinderWorkPerLookupIsBounded) {
    struct Input {
        const char* name;
        Bytes bytes;
    };
    std::vector<Input> inputs;
    inputs.push_back({"repeating", RepeatingInput()});
    std::mt19937 rng(11);
    Bytes periodic;
    while (periodic.size() < (1u << 20)) {
        Bytes unit = Random(rng, 1 + rng() % 300);
        // Every unit fills exactly one 4,096-byte message, so the period is constant within a
        // message. About one byte in 64 has its lowest bit flipped, which breaks the long matches
        // into shorter ones.
        for (std::size_t i = 0; i < cbBufMaxType1; ++i)
            periodic.push_back(unit[i % unit.size()] ^ (rng() % 64 == 0 ? 1 : 0));
    }
    inputs.push_back({"periodic", periodic});
    for (const Input& in : inputs) {
        // A new state for each input keeps the counters of one input out of the other's average.
        Lzh lzh;
        Bytes payload;
        for (std::size_t at = 0; at < in.bytes.size(); at += cbBufMaxType1)
            lzh.Compress(Bytes(in.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               in.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(in.bytes.size(), at + cbBufMaxType1))),
                         payload);
        const auto& st = lzh.c->match_stats();
        // Guards the division below and shows that the match finder ran at all.
        ASSERT_GT(st.lookups, 0u);
        const double perLookup = static_cast<double>(st.steps) / static_cast<double>(st.lookups);
        EXPECT_LE(perLookup, 16.0) << in.name;
    }
}
