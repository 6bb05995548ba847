// RUNWAIT.EXE: patch.ret for what patch.exe did, and a clear failure when it cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "testing/support/dirs.h"

namespace fs = std::filesystem;

namespace {

class RunWait : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() / "UPGRADE");
        fs::remove(dir.Path() / "PATCH.EXE"); // a stand-in plays it
    }
    // A stand-in patch.exe that notes its arguments and directory and ends with code.
    void StandIn(int code) {
        dir.Write("patch.exe",
                  "#!/bin/sh\necho \"$*|$(pwd)\" > args.out\nexit " + std::to_string(code) + "\n");
        fs::permissions(dir.Path() / "patch.exe", fs::perms::owner_all);
    }
    kittest::RunResult Run() {
        return dir.Run("RUNWAIT.EXE", {"UPGRADE\\X.RTP"},
                       {"TZ=UTC", "WIN16_CLOCK=2024-03-06 23:59:58"});
    }
    kittest::ProgramDir dir{'D', "runwait"};
};

TEST_F(RunWait, RecordsTheExitCodeOfPatch) {
    struct Case {
        int code; // -1: no patch.exe
        const char* line;
    };
    for (Case c : {Case{0, "0"}, Case{3, "3"}, Case{255, "255"}, Case{-1, "-1"}}) {
        fs::remove(dir.Path() / "patch.exe");
        fs::remove(dir.Path() / "args.out");
        if (c.code >= 0) StandIn(c.code);
        dir.Write("UPGRADE/patch.ret", "stale");
        auto r = Run();
        EXPECT_EQ(r.status, 0) << c.code << r.output;
        std::string ret = dir.Read("UPGRADE/patch.ret");
        std::regex form(
            std::string(c.line) +
            "\r\nPatch Start: 23:59:5[89]\r\nPatch End:   (23:59:5[89]|00:00:0[0-9])\r\n");
        EXPECT_TRUE(std::regex_match(ret, form)) << c.code << ": " << ret;
        if (c.code >= 0) { // the argument unchanged, run in the program directory
            EXPECT_EQ(dir.Read("args.out"), "UPGRADE\\X.RTP|" + dir.Host() + "\n");
        }
        EXPECT_FALSE(dir.Exists("UPGRADE/PATCHRET.TMP"));
    }
}

TEST_F(RunWait, FailsWhenPatchRetCannotBeWritten) {
    StandIn(0);
    fs::remove_all(dir.Path() / "UPGRADE");
    auto r = Run();
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.Has("RUNWAIT: cannot write UPGRADE\\patch.ret")) << r.output;
    EXPECT_TRUE(dir.Exists("args.out")); // patch ran all the same
}

} // namespace
