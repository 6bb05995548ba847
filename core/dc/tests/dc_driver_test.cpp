/*
 * Checks the driver from message to block and back: the type it picks, the codec state it keeps
 * between blocks, and what the exports, trace, hash and allocator give. A Pair joins one
 * compressor and one expander, which stay in step only if the expander gets the blocks in order.
 * Expected blocks come from written hex, from a bare SplayState or from a second stream fed the
 * same messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dc_test_util.h"

using namespace dctest;

TEST(Driver, ExactBlocks) {
    std::mt19937 rng(1);
    const Bytes m20 = Text("twenty bytes message");
    const Bytes m32 = Text("a message of exactly 32 bytes!!!");
    // A repeat becomes type, length and slot with no pairs, so 03 14 00 is 20 bytes equal to slot
    // 0. The first "abc" is stored because its delta would take 8 bytes.
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        std::vector<std::string> blocks; // hex of the last blocks
    } cases[] = {
        {"abc twice", {Text("abc"), Text("abc")}, {"00 61 62 63", "03 03 00"}},
        {"20-byte repeat", {m20, m20}, {"03 14 00"}},
        {"32-byte repeat", {m32, m32}, {"03 20 00"}},
        {"one byte", {Text("A")}, {"00 41"}},
    };
    for (const auto& c : cases) {
        Pair p;
        std::vector<std::string> got;
        for (const Bytes& m : c.messages) {
            Bytes block = p.Compress(m);
            Bytes back;
            ASSERT_TRUE(p.Expand(block, back)) << c.name;
            EXPECT_EQ(back, m) << c.name;
            got.push_back(ToHex(block));
        }
        // Only the last blocks are compared, so the two longer repeats leave the form of their
        // first block open.
        got.erase(got.begin(), got.end() - static_cast<long>(c.blocks.size()));
        EXPECT_EQ(got, c.blocks) << c.name;
    }
}

TEST(Driver, TypeAndLengthBySize) {
    std::mt19937 rng(5);
    // Above 4,096 bytes a message is stored behind 3 bytes, however well it would compress; the
    // smaller random ones are stored behind the type byte alone.
    const struct {
        const char* name;
        Bytes message;
        unsigned type;
        std::size_t length;
    } cases[] = {
        {"4097 x", Bytes(4097, 'x'), 4, 4100},
        {"65500 x", Bytes(cbBufMaxAllTypes, 'x'), 4, cbBufMaxAllTypes + 3},
        {"100 random", Random(rng, 100), 0, 101},
        {"4096 random", Random(rng, 4096), 0, 4097},
    };
    for (const auto& c : cases) {
        Pair p;
        Bytes block = p.Compress(c.message);
        ASSERT_EQ(block.size(), c.length) << c.name;
        EXPECT_EQ(block[0], c.type) << c.name;
        Bytes back;
        ASSERT_TRUE(p.Expand(block, back)) << c.name;
        EXPECT_EQ(back, c.message) << c.name;
    }
}

TEST(Driver, LongMessageOfOneByteIsCodec1) {
    Pair p;
    Bytes block = p.Compress(Bytes(4096, 'x'));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0], 1);
    EXPECT_LT(block.size(), 40u);
    Bytes back;
    ASSERT_TRUE(p.Expand(block, back));
    EXPECT_EQ(back, Bytes(4096, 'x'));
}

TEST(Driver, ThirtyThreeBytesStayOutOfTheHistory) {
    Pair p;
    std::mt19937 rng(33);
    const Bytes m33 = Random(rng, 33);
    Bytes first = p.Compress(m33);
    Bytes second = p.Compress(m33);
    ASSERT_EQ(first[0], 0);
    EXPECT_EQ(second, first);
    // Neither side stored it: a 32-byte prefix of it is not found.
    Bytes prefix(m33.begin(), m33.end() - 1);
    Bytes back;
    ASSERT_TRUE(p.Expand(first, back));
    ASSERT_TRUE(p.Expand(second, back));
    Bytes block = p.Compress(prefix);
    // Had the history held these 32 bytes, the block would be just type, length and slot.
    EXPECT_NE(block.size(), 3u);
    ASSERT_TRUE(p.Expand(block, back));
    EXPECT_EQ(back, prefix);
}

namespace {

Bytes SplayPayload(SplayState& s, const Bytes& msg) {
    Bytes out(cbBufMaxType2);
    out.resize(s.Compress(msg.data(), msg.size(), out.data(), out.size()));
    return out;
}

} // namespace

TEST(Driver, Codec2TreeIsKeptOnlyAcrossTypeTwoBlocks) {
    // Both texts are longer than 32 bytes, which keeps codec 3 and its history out of the choice.
    const Bytes x = Text("the service and the session of the forum and");
    const Bytes y = Text("member news mail the client upgrade forum of the");
    std::mt19937 rng(9);
    const Bytes noise = Random(rng, 60);
    const struct {
        const char* name;
        std::vector<Bytes> before; // sent before y
        std::vector<Bytes> tree;   // what the codec 2 tree has seen when y is coded
    } cases[] = {
        {"fresh", {}, {}},
        {"after a type-2 block", {x}, {x}},
        {"after a type-0 block", {x, noise}, {}},
        {"after two type-2 blocks", {x, x}, {x, x}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        Bytes back;
        for (const Bytes& m : c.before) {
            ASSERT_TRUE(p.Expand(p.Compress(m), back));
            EXPECT_EQ(back, m);
        }
        // The model codes just the messages that the driver's tree should still remember. After
        // the type 0 block there are none, because a block of another type makes the next type 2
        // block start from the initial tree.
        SplayState model;
        for (const Bytes& m : c.tree)
            SplayPayload(model, m);
        Bytes block = p.Compress(y);
        ASSERT_EQ(block[0], 2);
        // Comparing with the model is stricter than a round trip, which would also succeed if both
        // sides forgot the reset.
        EXPECT_EQ(Bytes(block.begin() + 1, block.end()), SplayPayload(model, y));
        ASSERT_TRUE(p.Expand(block, back));
        EXPECT_EQ(back, y);
    }
}

namespace {

// Circuit-like traffic: short repeats and near-repeats, text, random bytes, large blocks.
class Traffic {
public:
    explicit Traffic(unsigned seed) : rng_(seed) {}

    Bytes Next() {
        Bytes m;
        // Of ten draws, three repeat a recent message, two repeat one with up to 3 bytes
        // overwritten, two give text of up to 1,500 bytes, and one each gives random bytes, short
        // text and a large message.
        switch (rng_() % 10) {
        case 0:
        case 1:
        case 2:
            m = Recent();
            break;
        case 3:
        case 4:
            m = Recent();
            for (unsigned k = rng_() % 4; k > 0; --k)
                m[rng_() % m.size()] = static_cast<std::uint8_t>(rng_());
            break;
        case 5:
        case 6:
            m = Prose(rng_, 1 + rng_() % 1500);
            break;
        case 7:
            m = Random(rng_, 1 + rng_() % 300);
            break;
        case 8:
            m = Prose(rng_, 1 + rng_() % 32);
            break;
        default:
            // Text of 3,000 to 4,199 bytes falls on both sides of the 4,096 limit; the random form
            // starts at 4,097 and is past it.
            m = rng_() % 8 ? Prose(rng_, 3000 + rng_() % 1200) : Random(rng_, 4097 + rng_() % 9000);
            break;
        }
        if (m.size() <= 32) {
            recent_[next_] = m;
            next_ = (next_ + 1) % recent_.size();
        }
        return m;
    }

private:
    Bytes Recent() {
        const Bytes& r = recent_[rng_() % recent_.size()];
        return r.empty() ? Prose(rng_, 1 + rng_() % 32) : r;
    }

    std::mt19937 rng_;
    // With 300 entries against the 256 slots of codec 3, some repeats have already left its
    // history. An empty entry is one not filled yet.
    std::vector<Bytes> recent_ = std::vector<Bytes>(300);
    std::size_t next_ = 0;
};

} // namespace

TEST(Driver, LongStreamStaysInStep) {
    Traffic traffic(2024);
    Pair p;
    auto c = std::unique_ptr<DcCompressor>(CreateCompressor());
    auto e = std::unique_ptr<DcExpander>(CreateExpander());
    unsigned types[5] = {};
    Bytes back;
    for (int i = 0; i < 30000; ++i) {
        Bytes m = traffic.Next();
        // One stream through the C++ interface, one in place through the exports.
        Bytes block = p.Compress(m);
        ASSERT_FALSE(block.empty());
        ++types[block[0]];
        ASSERT_TRUE(p.Expand(block, back)) << "message " << i;
        ASSERT_EQ(back, m) << "message " << i;

        Bytes buf = m;
        // One buffer holds the message, then its block, then the message again, so it is sized for
        // the largest block and for at least 4,096 bytes.
        buf.resize(std::max<std::size_t>(DcCompressor::BlockCapacity(m.size()), cbBufMaxType0));
        std::uint8_t* place = buf.data();
        auto n = CompressBlock(c.get(), static_cast<std::uint16_t>(m.size()), buf.data(), &place);
        ASSERT_EQ(Bytes(buf.begin(), buf.begin() + n), block);
        ASSERT_EQ(ExpandBlock(e.get(), n, buf.data(), &place), m.size());
        ASSERT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(m.size())), m);
    }
    // Without these counts the test could pass with a block type that the traffic hardly reaches.
    for (unsigned t = 0; t < 5; ++t)
        EXPECT_GT(types[t], 100u) << "type " << t;
}

TEST(Driver, RefusedMessagesChangeNothing) {
    Pair p, q;
    Bytes buf(cbBufMaxAllTypes + 3, 'x');
    std::uint8_t* place = buf.data();
    EXPECT_EQ(CompressBlock(p.c.get(), 0, buf.data(), &place), 0);
    // 65,501 still fits a 16-bit length, so it is the size limit that refuses it, not a number cut
    // short.
    EXPECT_EQ(CompressBlock(p.c.get(), cbBufMaxAllTypes + 1, buf.data(), &place), 0);
    // With its type byte a stored "abc" takes 4 bytes, one more than there is room for.
    Bytes out(3);
    Bytes abc = Text("abc");
    EXPECT_EQ(p.c->Compress(abc.data(), 3, out.data(), out.size()).status,
              DcStatus::OutputCapacity);
    EXPECT_EQ(p.c->Compress(abc.data(), 0, out.data(), out.size()).status, DcStatus::InputLength);
    EXPECT_TRUE(p.c->LastBlock().empty());
    // The history did not take "abc": the first block is still type 0 as for q.
    EXPECT_EQ(p.Compress(abc), q.Compress(abc));
}

namespace {

// A sink is a plain function pointer with no state of its own, so the lines have to be collected
// in a global.
std::vector<std::string> g_lines;
void Collect(unsigned category, const char* text) {
    g_lines.push_back(std::to_string(category) + " " + text);
}

} // namespace

TEST(Driver, TraceLines) {
    g_lines.clear();
    SetDcTraceSink(Collect);
    Pair p;
    Bytes back;
    p.Expand(p.Compress(Text("abc")), back);
    // With tracing off at both ends, the second round trip adds nothing; a direct TracePrintf call
    // still gets through.
    p.c->set_trace(0);
    p.e->set_trace(0);
    p.Expand(p.Compress(Text("abc")), back);
    TracePrintf("%s", std::string(300, 'z').c_str());
    SetDcTraceSink(nullptr);
    TracePrintf("not seen");
    const std::vector<std::string> want = {"200 begin compress ... ", "200 0 compress(3) => 3\n",
                                           "200 begin expand ... ", "200 0 expand(3) => 3\n",
                                           "200 " + std::string(127, 'z')};
    EXPECT_EQ(g_lines, want);
}

TEST(Driver, Hash) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    const std::uint8_t two[] = {0x00, 0xFF};
    EXPECT_EQ(DcHash(0, abc), 5206);
    EXPECT_EQ(DcHash(3, abc), 0xDA28);
    EXPECT_EQ(DcHash(2, two), 0xEE13);
}

TEST(Driver, AllocatorGivesTheWholeCount) {
    // Under the address sanitizer a block cut to 16 bits would show here.
    auto* p = static_cast<std::uint8_t*>(DcAlloc(70000));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 70000);
    DcFree(p);
    // A request for 0 bytes also gives a pointer, which is freed like the others.
    void* one = DcAlloc(0);
    EXPECT_NE(one, nullptr);
    DcFree(one);
}
