// The recorded blocks of the fixed corpus: every compressor must make exactly these bytes,
// and every expander must give the messages back from them.

#include <gtest/gtest.h>

#include <memory>

#include "dc.h"
#include "golden_corpus.h"
#include "golden_file.h"

namespace {

// Runs the corpus through the compressor and the expander and compares the results with the blocks
// ReadFile takes from DC_GOLDEN_FILE. Both sets load once for the suite, and SetUp checks that
// they agree, so that the tests can use one stream and message index for both. A codec object
// serves one whole stream in order, because a block can depend on the messages before it. The last
// test looks at the recorded blocks alone.
struct Golden : testing::Test {
    static void SetUpTestSuite() {
        corpus = new std::vector<dcgolden::Stream>(dcgolden::Corpus());
        recorded = new std::vector<dcgolden::RecordedStream>(dcgolden::ReadFile(DC_GOLDEN_FILE));
    }
    static void TearDownTestSuite() {
        delete corpus;
        delete recorded;
    }
    // A fatal failure here keeps the test body from running, so the tests index both sets without
    // comparing sizes again.
    void SetUp() override {
        // The messages must be those the blocks were made from.
        ASSERT_EQ(recorded->size(), corpus->size());
        for (std::size_t s = 0; s < corpus->size(); ++s) {
            const auto& msgs = (*corpus)[s].messages;
            const auto& recs = (*recorded)[s].records;
            ASSERT_EQ((*recorded)[s].name, (*corpus)[s].name);
            ASSERT_EQ(recs.size(), msgs.size()) << (*corpus)[s].name;
            for (std::size_t i = 0; i < msgs.size(); ++i) {
                ASSERT_EQ(recs[i].messageLength, msgs[i].size()) << (*corpus)[s].name << " " << i;
                ASSERT_EQ(recs[i].messageHash, dcgolden::Hash(msgs[i]))
                    << "corpus changed: " << (*corpus)[s].name << " " << i;
            }
        }
    }
    // Static, since gtest builds a new fixture object for each test.
    static std::vector<dcgolden::Stream>* corpus;
    static std::vector<dcgolden::RecordedStream>* recorded;
};

std::vector<dcgolden::Stream>* Golden::corpus;
std::vector<dcgolden::RecordedStream>* Golden::recorded;

} // namespace

TEST_F(Golden, CompressorMakesTheRecordedBlocks) {
    for (std::size_t s = 0; s < corpus->size(); ++s) {
        // Through the export, in place, as the circuit calls it.
        std::unique_ptr<DcCompressor, void (*)(DcCompressor*)> c(CreateCompressor(),
                                                                 DestroyCompressor);
        SetCompressorTrace(c.get(), 0);
        const auto& msgs = (*corpus)[s].messages;
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            std::vector<std::uint8_t> buf(msgs[i]);
            // The message stays at the front while the buffer grows to the block's capacity, so
            // input and output can share it.
            buf.resize(DcCompressor::BlockCapacity(buf.size()));
            std::uint8_t* place = buf.data();
            std::uint16_t n = CompressBlock(c.get(), static_cast<std::uint16_t>(msgs[i].size()),
                                            buf.data(), &place);
            // Cut to the returned length, so that the comparison covers the length as well as the
            // bytes.
            buf.resize(n);
            ASSERT_EQ(buf, (*recorded)[s].records[i].block)
                << (*corpus)[s].name << " message " << i << " (" << msgs[i].size() << " bytes)";
        }
    }
}

TEST_F(Golden, ExpanderGivesBackTheMessages) {
    for (std::size_t s = 0; s < corpus->size(); ++s) {
        DcExpander e;
        e.set_trace(0);
        const auto& msgs = (*corpus)[s].messages;
        std::vector<std::uint8_t> out(cbBufMaxAllTypes);
        for (std::size_t i = 0; i < msgs.size(); ++i) {
            const auto& block = (*recorded)[s].records[i].block;
            DcResult r = e.Expand(block.data(), block.size(), out.data(), out.size());
            ASSERT_TRUE(r) << (*corpus)[s].name << " message " << i << ": "
                           << DcStatusText(r.status);
            ASSERT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + r.length), msgs[i])
                << (*corpus)[s].name << " message " << i;
        }
    }
}

// The corpus reaches what it was made to reach: every block type, codec 3 after the ring
// wrapped, and type-2 blocks right after blocks of other types.
TEST_F(Golden, RecordedStreamsCoverEveryType) {
    unsigned types[5] = {};
    unsigned splayAfterOther = 0;
    unsigned deltaAfterWrap = 0;
    for (const auto& s : *recorded) {
        unsigned shortSeen = 0;
        // Starts at 2 so that a type-2 block opening a stream is not counted as following another
        // type.
        unsigned last = 2;
        for (std::size_t i = 0; i < s.records.size(); ++i) {
            unsigned type = s.records[i].block[0];
            ASSERT_LT(type, 5u);
            ++types[type];
            if (type == 3) {
                EXPECT_LE(s.records[i].messageLength, cbBufMaxType3);
            }
            // shortSeen counts the short messages before this one. Each takes a ring slot,
            // whichever type its block has: after kSlots of them the ring is just full, and one
            // more overwrites the first slot, hence > and not >=.
            if (type == 3 && shortSeen > PacketHistory::kSlots) ++deltaAfterWrap;
            if (type == 2 && last != 2) ++splayAfterOther;
            shortSeen += s.records[i].messageLength <= cbBufMaxType3;
            last = type;
        }
    }
    // EXPECT rather than ASSERT, so that one run reports every type that is too rare.
    for (unsigned t = 0; t < 5; ++t)
        EXPECT_GT(types[t], 1u) << "type " << t;
    EXPECT_GT(splayAfterOther, 3u);
    EXPECT_GT(deltaAfterWrap, 10u);
}
