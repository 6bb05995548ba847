// SWAPPER.EXE started from UPGRADE: the replacement, and the old REFRESH.EXE left whole when
// the target is busy, never writable, or the disk fills.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "testing/support/dirs.h"
#include "testing/support/limits.h"
#include "testing/support/transcript.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "old upgrade program\n";
// 64 KiB is eight times the program's copy buffer, so the copy loop has to go round several times,
// and half of it is a useful limit for the full-disk case.
const std::string kNew(64 * 1024, 'N');

class Swapper : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() / "UPGRADE");
        fs::create_directories(dir.Path() / "desktop");
        // The program runs from UPGRADE but replaces the file one directory up.
        fs::copy_file(dir.Path() / "SWAPPER.EXE", dir.Path() / "UPGRADE" / "SWAPPER.EXE");
        dir.Write("REFRESH.EXE", kOld);
        // The owner's write bit lets the replacement go ahead, and the unusual mode shows later
        // whether the new file took it over.
        fs::permissions(dir.Path() / "REFRESH.EXE", fs::perms(0750));
        dir.Write("UPGRADE/REFRESH.EXE", kNew);
    }
    kittest::RunResult Run() {
        return dir.Run(
            "UPGRADE/SWAPPER.EXE", {},
            {"WIN16_TRANSCRIPT=" + dir.Host("transcript"), "WIN16_DESKTOP=" + dir.Host("desktop")});
    }
    std::vector<nlohmann::json> Boxes() {
        return kittest::ReadTranscript(dir.Path() / "transcript");
    }
    // A failed run must leave both files as they were and no temporary file, so a later run can
    // start again from the same staged copy.
    void ExpectErrorBoxAndOldKept() {
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]["caption"], "UPGRADE");
        EXPECT_EQ(boxes[0]["text"], "Error copying upgrade module");
        EXPECT_EQ(dir.Read("REFRESH.EXE"), kOld);
        EXPECT_EQ(dir.Read("UPGRADE/REFRESH.EXE"), kNew);
        EXPECT_FALSE(dir.Exists("~REFRESH.TMP"));
    }
    kittest::ProgramDir dir{'D', "swapper"};
};

TEST_F(Swapper, ReplacesTheUpgradeProgramKeepingItsModeAndDeletesTheStagedCopy) {
    auto r = Run();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(dir.Read("REFRESH.EXE"), kNew);
    EXPECT_EQ(fs::status(dir.Path() / "REFRESH.EXE").permissions(), fs::perms(0750));
    EXPECT_FALSE(dir.Exists("UPGRADE/REFRESH.EXE"));
    EXPECT_FALSE(dir.Exists("~REFRESH.TMP"));
    EXPECT_TRUE(Boxes().empty());

    // Nothing staged: it ends at once without a box.
    EXPECT_EQ(Run().status, 0);
    EXPECT_EQ(dir.Read("REFRESH.EXE"), kNew);
    EXPECT_TRUE(Boxes().empty());
}

// The target is busy for 1.5 seconds, while the program allows 100 pauses of 100 ms, about 10
// seconds, so it succeeds without a box.
TEST_F(Swapper, WaitsForABusyTargetToEnd) {
    // The old upgrade program is still running for a moment.
    fs::copy_file("/bin/sleep", dir.Path() / "REFRESH.EXE", fs::copy_options::overwrite_existing);
    std::string old = dir.Read("REFRESH.EXE");
    std::string exe = dir.Host("REFRESH.EXE");
    char arg[] = "1.5";
    char* argv[] = {exe.data(), arg, nullptr};
    pid_t pid = 0;
    // Linux refuses to open a running executable for writing, which is what the program's lock
    // check meets.
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, nullptr), 0);
    auto r = Run();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0); // the running copy was intact
    EXPECT_EQ(dir.Read("REFRESH.EXE"), kNew);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Swapper, ANeverWritableTargetGivesTheErrorBoxAfterItsAttempts) {
    // Without a write bit the target counts as locked at each attempt, so this test lasts through
    // all the pauses, about 10 seconds.
    fs::permissions(dir.Path() / "REFRESH.EXE", fs::perms(0550));
    auto r = Run();
    // The exit code is 0 after the error box too; only the transcript tells failure from success.
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectErrorBoxAndOldKept();
}

TEST_F(Swapper, AFullDiskGivesTheErrorBoxAtOnce) {
    kittest::RunResult r;
    {
        // The limit of 32 KiB cuts the 64 KiB copy short, a failure that is not retried. The block
        // ends the limit before the files are checked.
        kittest::FileSizeLimit limit(kNew.size() / 2);
        r = Run();
    }
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectErrorBoxAndOldKept();
}

} // namespace
