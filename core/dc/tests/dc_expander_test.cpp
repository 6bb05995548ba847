/*
 * Tests which blocks the expander refuses and how the exports behave in place. The CorruptBlock
 * fixture passes good messages through a compressor and expander pair and keeps the expander's
 * last type and output. Each case then restarts the pair, feeds one block that must be refused,
 * and compares buffer, status and last record with what was kept. The plain tests use the exported
 * functions, once with the result put back into the caller's buffer and once with a pointer handed
 * out.
 */
#include <gtest/gtest.h>

#include "dc_test_util.h"

using namespace dctest;

namespace {

Bytes Block(unsigned type, Bytes payload) {
    payload.insert(payload.begin(), static_cast<std::uint8_t>(type));
    return payload;
}

// An expander that has taken a few good blocks, with a guarded output buffer.
class CorruptBlock : public ::testing::Test {
protected:
    void SetUp() override { Prime(); }

    // After a refusal the expander turns down good blocks too, so each case needs a new one; the
    // compressor is replaced with it, because both sides must have seen the same messages.
    void Restart() {
        p = Pair();
        Prime();
    }

    void Prime() {
        for (const char* m : {"abc", "abc", "the service and the session of the forum and"}) {
            Bytes back;
            ASSERT_TRUE(p.Expand(p.Compress(Text(m)), back));
        }
        lastType = p.e->last_type();
        auto last = p.e->LastOutput();
        lastOutput.assign(last.begin(), last.end());
    }

    void ExpectRejected(const Bytes& block, DcStatus status, std::size_t cap) {
        // The expander is told cap but the buffer has 64 bytes more, so the comparison below
        // catches a partial result inside cap as well as a write past it.
        Bytes out(cap + 64, 0xEE);
        DcResult r = p.e->Expand(block.data(), block.size(), out.data(), cap);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(out, Bytes(cap + 64, 0xEE)) << "nothing written";
        auto last = p.e->LastOutput();
        EXPECT_EQ(Bytes(last.begin(), last.end()), lastOutput);
        EXPECT_EQ(p.e->last_type(), lastType);
        // The stream is out of step now: even a good block is refused.
        Bytes good = FromHex("00 61");
        // Block 00 61 holds one byte of text and the smallest cap used is 2, so lack of room
        // cannot be the cause of this refusal.
        EXPECT_EQ(p.e->Expand(good.data(), good.size(), out.data(), cap).status,
                  DcStatus::ExpanderFailed);
        EXPECT_TRUE(p.e->failed());
    }

    Pair p;
    unsigned lastType = 0;
    Bytes lastOutput;
};

} // namespace

TEST_F(CorruptBlock, EachFaultIsRejected) {
    // Lengths are low byte first: 04 05 00 61 62 announces 5 bytes and brings 2. Block adds the
    // type byte, so a payload of cbBlockMax bytes makes a block one byte over the limit.
    const struct {
        const char* name;
        Bytes block;
        DcStatus status;
    } cases[] = {
        {"empty", {}, DcStatus::BlockTooShort},
        {"type byte alone", FromHex("00"), DcStatus::BlockTooShort},
        {"type 5", FromHex("05 61"), DcStatus::UnknownType},
        {"type 255", FromHex("FF 61 62"), DcStatus::UnknownType},
        {"type 0 over 4096", Block(0, Bytes(4097, 'x')), DcStatus::StoredTooLong},
        {"type 4 length short", FromHex("04 05 00 61 62"), DcStatus::LargeLength},
        {"type 4 length long", Block(4, Bytes(4099, 0)), DcStatus::LargeLength},
        {"type 4 without length", FromHex("04 01"), DcStatus::LargeLength},
        {"over 65503 bytes", Block(4, Bytes(cbBlockMax, 0)), DcStatus::BlockTooLong},
        {"type 1 length 0", FromHex("01 00 00 12 34"), DcStatus::LzhLength},
        {"type 1 item count 0", FromHex("01 03 00 00 00"), DcStatus::LzhItemCount},
        {"type 2 bits run out", FromHex("02 46 3D 09"), DcStatus::SplayBits},
        {"type 3 length 33", FromHex("03 21 00"), DcStatus::DeltaLength},
        {"type 3 odd payload", FromHex("03 03 00 01"), DcStatus::DeltaPayload},
        {"type 3 offset at the length", FromHex("03 03 00 03 61"), DcStatus::DeltaOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ExpectRejected(c.block, c.status, cbBufMaxType0);
    }
}

TEST_F(CorruptBlock, ResultLargerThanTheCallersBuffer) {
    // Blocks from the compressor that is in step with the expander.
    const Bytes prose = Text("member news mail the client upgrade forum of the");
    // Each cap is one byte less than the message, so a valid block fails for room alone. The type
    // 3 row relies on Prime having sent "abc" before.
    const struct {
        const char* name;
        Bytes message;
        unsigned type;
        std::size_t cap;
    } cases[] = {
        {"type 0", Text("xyz"), 0, 2},          {"type 1", Bytes(4096, 'x'), 1, 4095},
        {"type 2", prose, 2, prose.size() - 1}, {"type 3", Text("abc"), 3, 2},
        {"type 4", Bytes(5000, 'y'), 4, 4999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Bytes block = p.Compress(c.message);
        ASSERT_EQ(block[0], c.type);
        ExpectRejected(block, DcStatus::OutputCapacity, c.cap);
    }
}

TEST(Expander, TypeFourInPlaceMovesTheMessage) {
    Bytes msg(5000);
    for (std::size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<std::uint8_t>(i * 7);
    auto c = std::unique_ptr<DcCompressor>(CreateCompressor());
    auto e = std::unique_ptr<DcExpander>(CreateExpander());
    Bytes buf = msg;
    // The block is built over the message and is 3 bytes longer (type byte and two length bytes),
    // so the room must be there before the call.
    buf.resize(DcCompressor::BlockCapacity(msg.size()));
    std::uint8_t* place = buf.data();
    ASSERT_EQ(CompressBlock(c.get(), 5000, buf.data(), &place), 5003);
    EXPECT_EQ(place, buf.data());
    EXPECT_EQ(buf[0], 4);
    std::uint8_t* own = nullptr;
    ASSERT_EQ(GetCompressedBlock(c.get(), &own), 5003);
    EXPECT_NE(own, buf.data());
    // Compares whole vectors, so it also requires BlockCapacity(5000) to be exactly 5003.
    EXPECT_EQ(Bytes(own, own + 5003), buf);

    ASSERT_EQ(ExpandBlock(e.get(), 5003, buf.data(), &place), 5000);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5000), msg);
    // The expander's own copy stays valid after the caller's buffer moved.
    ASSERT_EQ(GetExpandedBlock(e.get(), &own), 5000);
    EXPECT_NE(own, buf.data());
    EXPECT_EQ(Bytes(own, own + 5000), msg);
}

TEST(Expander, ResultPlaceReceivesTheRecordsCopy) {
    auto c = std::unique_ptr<DcCompressor>(CreateCompressor());
    auto e = std::unique_ptr<DcExpander>(CreateExpander());
    Bytes msg = Text("abc");
    // Null on entry: the call sets it to a block held elsewhere, and msg stays as it was.
    std::uint8_t* place = nullptr;
    ASSERT_EQ(CompressBlock(c.get(), 3, msg.data(), &place), 4);
    EXPECT_EQ(Bytes(place, place + 4), FromHex("00 61 62 63"));
    EXPECT_EQ(msg, Text("abc"));
    Bytes block(place, place + 4);
    std::uint8_t* out = nullptr;
    ASSERT_EQ(ExpandBlock(e.get(), 4, block.data(), &out), 3);
    EXPECT_EQ(Bytes(out, out + 3), msg);
    EXPECT_EQ(block, FromHex("00 61 62 63"));
}
