// The compressor's trace reaches the registered log under category 200.
#include "core/dc/dc.h"
#include "core/log/tests/log_fixture.h"

namespace {

class CompressorTrace : public logtest::LogFixture {};

TEST_F(CompressorTrace, LinesGoToTheLogOnlyWithCategory200) {
    // log_ belongs to the fixture, so the registration is undone at the end of the test.
    SetLog(log_.get());
    DcCompressor* c = CreateCompressor();
    uint8_t msg[4] = {'a', 'b', 'c', 'd'};
    uint8_t* out = nullptr;
    ASSERT_GT(CompressBlock(c, 4, msg, &out), 0);
    EXPECT_EQ(Bytes().find("compress("), std::string::npos); // category 200 is off
    yLog::EnableCategory(200);
    // Sends the same four bytes again; the codec expected below depends on this repeat.
    ASSERT_GT(CompressBlock(c, 4, msg, &out), 0);
    std::string log = Bytes();
    EXPECT_NE(log.find("begin compress"), std::string::npos) << log;
    EXPECT_NE(log.find("3 compress(4) => 2"), std::string::npos) << log; // a repeat: codec 3
    SetCompressorTrace(c, 0);
    // Sizes are compared because the earlier lines stay in the log. Category 200 is still enabled,
    // so the trace switch has to stop the output.
    size_t before = Bytes().size();
    CompressBlock(c, 4, msg, &out);
    EXPECT_EQ(Bytes().size(), before);
    DestroyCompressor(c);
    SetLog(nullptr);
}

} // namespace
