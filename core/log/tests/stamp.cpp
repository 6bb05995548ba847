// Time stamps of the line breaks: the first stamp of the process starts the count.
#include <gtest/gtest.h>

#include "log_fixture.h"
#include "testing/support/clock.h"

namespace {

class Stamps : public logtest::LogFixture {
protected:
    int Timestamp() const override { return 1; }
};

TEST_F(Stamps, FirstStampReadsOneMillisecondAndLaterOnesTheElapsedTime) {
    kittest::FrozenClock clock;
    log_->WriteText(10, "abc");
    log_->NewLine(10);
    log_->WriteText(10, "def");
    EXPECT_EQ(Bytes(), "abc  \r\n=>  0:00 : 00.001  \r\n  def  ");
    clock.Advance(3723004);
    log_->UseDebugger();
    ::testing::internal::CaptureStderr();
    log_->NewLine(10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\r\n=>  1:02 : 03.005 \r\n ");
}

} // namespace
