#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dc_test_util.h"

using namespace dctest;

TEST(Driver, ExactBlocks) {
    std::mt19937 rng(1);
    const Bytes m20 = Text("twenty bytes message");
    const Bytes m32 = Text("a message of exactly 32 bytes!!!");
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
        got.erase(got.begin(), got.end() - static_cast<long>(c.blocks.size()));
        EXPECT_EQ(got, c.blocks) << c.name;
    }
}

TEST(Driver, TypeAndLengthBySize) {
    std::mt19937 rng(5);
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
