// Time stamps of the line breaks: the first stamp of the process starts the count.
#include <gtest/gtest.h>

#include "log_fixture.h"
#include "win16/testhooks.h"

namespace {

class Stamps : public logtest::LogFixture {
protected:
    int Timestamp() const override { return 1; }
};

TEST_F(Stamps, FirstStampReadsOneMillisecondAndLaterOnesTheElapsedTime) {
    Win16FreezeClock(true);
    log_->WriteText(10, "abc");
    log_->NewLine(10);
    log_->WriteText(10, "def");
    EXPECT_EQ(Bytes(), "abc  \r\n=>  0:00 : 00.001  \r\n  def  ");
    Win16AdvanceClock(3723004);
    log_->UseDebugger();
    ::testing::internal::CaptureStderr();
    log_->NewLine(10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\r\n=>  1:02 : 03.005 \r\n ");
    Win16FreezeClock(false);
}

} // namespace
