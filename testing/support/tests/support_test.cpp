// What other tests rely on: programs run with their environment and a time limit, transcripts
// read line by line.
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"

namespace {

TEST(RunProgram, StatusOutputEnvironmentAndTimeLimit) {
    kittest::RunResult r = kittest::RunProgram(
        "/bin/sh", {"-c", "echo \"$KIT_X\"; echo err >&2; exit 3"}, {"KIT_X=1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.Has("1"));
    EXPECT_TRUE(r.Has("err"));
    // "rr" is only the tail of the line "err", and Has matches whole lines.
    EXPECT_FALSE(r.Has("rr"));

    r = kittest::RunProgram("/bin/sh", {"-c", "read x; echo read \"$x\""});
    EXPECT_TRUE(r.Has("read ")) << r.output; // standard input is empty

    // The sleep far outlasts the 200 ms limit, so RunProgram ends it with SIGKILL, signal 9, and
    // the status is 137.
    r = kittest::RunProgram("/bin/sleep", {"30"}, {}, 200);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + 9);

    // The fork succeeds and only the exec fails, which the child reports by exiting with 127.
    EXPECT_EQ(kittest::RunProgram("/nonexistent", {}).status, 127);
}

TEST(Transcript, LinesAreParsedAndABadLineIsNamed) {
    kittest::TempDir dir;
    EXPECT_TRUE(kittest::ReadTranscript(dir.Host("missing")).empty());
    dir.Write("t.jsonl", "{\"a\":1}\n[2]\n");
    auto lines = kittest::ReadTranscript(dir.Host("t.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["a"], 1);
    EXPECT_EQ(lines[1][0], 2);
    dir.Write("t.jsonl", "{\"a\":1}\n{\"a\":\n");
    try {
        kittest::ReadTranscript(dir.Host("t.jsonl"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("t.jsonl:2:"), std::string::npos) << e.what();
    }
}

} // namespace
