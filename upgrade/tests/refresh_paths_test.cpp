// REFRESH.EXE from program directories with blanks or long paths, with a linked staging
// directory, with a patch run that outlasts its time-out, and when the hand-over to the new
// client or to SWAPPER fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "upgrade/tests/upgrade_fixture.h"

namespace {

using namespace upgradetest;

// Writes the file that a program planted at path would write when started.
const char* kPlanted = "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/planted-ran\"\n";

// A relative host path whose DOS path under D:\ has n characters ("D:\" included).
std::string DeepPath(size_t n) {
    size_t len = n - 3;
    std::string sub;
    while (len - sub.size() > 41)
        sub += std::string(40, 'd') + "/";
    return sub + std::string(len - sub.size(), 'e');
}

// The regular files and links under the temporary directory that lie outside the program
// directory, leaving out the given ones.
std::vector<fs::path> Outside(const UpgradeDir& d, const std::vector<fs::path>& keep) {
    std::vector<fs::path> found;
    std::string prog = d.Path().string() + "/";
    for (const auto& e : fs::recursive_directory_iterator(d.Root())) {
        if (e.is_directory() && !e.is_symlink()) continue;
        if (e.path().string().rfind(prog, 0) == 0) continue;
        if (std::find(keep.begin(), keep.end(), e.path()) == keep.end()) found.push_back(e.path());
    }
    return found;
}

struct DirCase {
    const char* what;
    std::string sub;
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.what;
}

class UpgradeAt : public Upgrade, public ::testing::WithParamInterface<DirCase> {
protected:
    UpgradeAt() : Upgrade(GetParam().sub) {}
};

// The whole upgrade, every file byte-identical, from a program directory whose path holds a
// blank (programs planted where a command line cut at the blank would lead) and from one whose
// DOS path is 200 characters long.
TEST_P(UpgradeAt, InstallsWhatWasServed) {
    std::vector<fs::path> planted;
    std::string sub = GetParam().sub;
    if (size_t blank = sub.find(' '); blank != std::string::npos)
        for (const char* ext : {"", ".EXE"}) {
            planted.push_back(dir.Root() / (sub.substr(0, blank) + ext));
            WriteFile(planted.back(), kPlanted, true);
        }
    UpgradeFully();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(dir.Exists("UPGRADE/REFRESHR.DAT"));
    EXPECT_FALSE(ShowedError());
    EXPECT_FALSE(fs::exists(dir.Root() / "planted-ran")) << ReadFile(dir.Root() / "planted-ran");
    EXPECT_EQ(Outside(dir, planted), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UpgradeAt,
    ::testing::Values(DirCase{"a blank in the path", "with blank/prog"},
                      DirCase{"a DOS path of 200 characters", DeepPath(200)}),
    [](const auto& info) { return std::to_string(info.index); });

// Start-up refuses the program directory before anything is written: a longer path than the
// upgrade's files can have, or a staging directory that is a link to another directory. The
// download refuses its file when it is a link out of the program directory.
struct RefusedCase {
    const char* what;
    std::string sub;
    const char* link;   // the link in the program directory, to the directory "elsewhere"
    bool serve;         // the refusal comes only with the download
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class Refused : public Upgrade, public ::testing::WithParamInterface<RefusedCase> {
protected:
    Refused() : Upgrade(GetParam().sub) {}
};

TEST_P(Refused, WritesAndDeletesNothingOutside) {
    const RefusedCase& c = GetParam();
    fs::path elsewhere = dir.Root() / "elsewhere";
    fs::create_directories(elsewhere);
    WriteFile(elsewhere / "keep.txt", "kept");
    WriteFile(elsewhere / "REFRESHR.DAT", "kept");
    if (c.link) {
        if (std::string(c.link) != "UPGRADE") fs::create_directories(dir.Path() / "UPGRADE");
        fs::path target = std::string(c.link) == "UPGRADE" ? elsewhere : elsewhere / "REFRESHR.DAT";
        fs::create_symlink(target, dir.Path() / c.link);
    }
    if (c.serve) ServeUpdate();
    StartService({});
    StartClient();
    auto refresh = StartRefresh();
    EXPECT_NE(refresh->Wait(60000), 0) << ReadFile(dir.Host("refresh.out"));
    EXPECT_TRUE(ShowedError());
    if (c.link) {
        EXPECT_TRUE(fs::is_symlink(dir.Path() / c.link));
    } else {
        EXPECT_FALSE(dir.Exists("UPGRADE"));
    }
    EXPECT_EQ(ReadFile(elsewhere / "keep.txt"), "kept");
    EXPECT_EQ(ReadFile(elsewhere / "REFRESHR.DAT"), "kept");
    EXPECT_EQ(Outside(dir, {elsewhere / "keep.txt", elsewhere / "REFRESHR.DAT"}),
              std::vector<fs::path>{});
    EXPECT_TRUE(client->Running()); // the upgrade never asked it to quit
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"a program directory of 201 characters", DeepPath(201), nullptr, false},
                      RefusedCase{"a linked staging directory", "prog", "UPGRADE", false},
                      RefusedCase{"a linked archive", "prog", "UPGRADE/REFRESHR.DAT", true}),
    [](const auto& info) { return std::to_string(info.index); });

// A patch run that outlasts [Upgrade] PatchTimeout is ended, with what it started, before the
// failure is reported: nothing changes the installed files afterwards. The patch ends when
// asked or ignores the request and has to be forced; it runs through RUNWAIT or, without
// RUNWAIT.PIF, directly.
struct TimeOutCase {
    const char* what;
    bool ignoresTerm;
    bool direct;
};

void PrintTo(const TimeOutCase& c, std::ostream* os) {
    *os << c.what;
}

class PatchTimeOut : public Upgrade, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(PatchTimeOut, EndsThePatchRunBeforeReporting) {
    const TimeOutCase& c = GetParam();
    ServeUpdate();
    StartService({});
    WriteFile(dir.Path() / "VL1.INI", ReadFile(dir.Path() / "VL1.INI") + "PatchTimeout=3\r\n");
    if (c.direct) fs::remove(dir.Path() / "RUNWAIT.PIF");
    std::string old = ReadFile(dir.Path() / "VL1.EXE");
    WriteFile(dir.Path() / "PATCH.EXE",
              std::string("#!/bin/sh\n") + (c.ignoresTerm ? "trap '' TERM\n" : "") +
                  "d=$(dirname \"$0\")\necho $$ > \"$d/patch.pid\"\nsleep " +
                  (c.ignoresTerm ? "14" : "8") +
                  "\necho late > \"$d/VL1.EXE\"\necho late > \"$d/late.txt\"\n",
              true);
    StartClient();
    auto refresh = StartRefresh();
    EXPECT_EQ(refresh->Wait(60000), 1) << ReadFile(dir.Host("refresh.out"));
    ASSERT_TRUE(dir.Exists("patch.pid"));
    int patch = std::stoi(dir.Read("patch.pid"));
    bool gone = ::kill(patch, 0) != 0 ||
                kittest::ReadProcFile("/proc/" + std::to_string(patch) + "/stat").find(") Z") !=
                    std::string::npos;
    EXPECT_TRUE(gone) << "the patch still runs after REFRESH reported";
    EXPECT_TRUE(ShowedError());
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_FALSE(dir.Exists("late.txt"));
    EXPECT_TRUE(ReadFile(dir.Path() / "VL1.EXE") == old);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, PatchTimeOut,
    ::testing::Values(TimeOutCase{"through RUNWAIT, ends when asked", false, false},
                      TimeOutCase{"through RUNWAIT, ignores the request", true, false},
                      TimeOutCase{"directly, ignores the request", true, true}),
    [](const auto& info) { return std::to_string(info.index); });

// After a complete upgrade the hand-over fails: the new client or SWAPPER cannot be started.
// The run fails (exit status 1), the rest of the clean-up still happens, and only the client's
// failure has a box.
struct HandOverCase {
    const char* what;
    const char* newClient;
    const char* swapper; // bytes of the served SWAPPER.EXE; null: the real one
    bool clientBox;
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
    *os << c.what;
}

class HandOverFails : public Upgrade, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverFails, ExitsWithFailureAfterTheCleanUp) {
    const HandOverCase& c = GetParam();
    ServeUpdate(false, 60000, c.newClient);
    if (c.swapper) WriteFile(dir.Path() / "update" / "SWAPPER.EXE", c.swapper, true);
    StartService({});
    StartClient();
    auto refresh = StartRefresh();
    EXPECT_EQ(refresh->Wait(60000), 1) << ReadFile(dir.Host("refresh.out"));
    EXPECT_EQ(ReadFile(dir.Path() / "NEWFILE.DAT"), ReadFile(dir.Path() / "new" / "NEWFILE.DAT"));
    EXPECT_FALSE(ShowedError());
    int clientBoxes = 0;
    for (const auto& b : Boxes()) {
        if (b["text"] == "Unable to Re-start application") ++clientBoxes;
        EXPECT_NE(b["caption"], "UPGRADE"); // SWAPPER's own box
    }
    EXPECT_EQ(clientBoxes, c.clientBox ? 1 : 0);
    EXPECT_FALSE(dir.Exists("UPGRADE/REFRESHR.DAT"));
    EXPECT_FALSE(dir.Exists("UPGRADE/UPDATE.RTP"));
    if (c.swapper) {
        EXPECT_TRUE(dir.Exists("UPGRADE/REFRESH.EXE")); // nothing put it in place
    } else {
        EXPECT_TRUE(WaitFor([&] { return !dir.Exists("UPGRADE/REFRESH.EXE"); }, 10000));
        EXPECT_EQ(ReadFile(dir.Path() / "REFRESH.EXE"),
                  ReadFile(dir.Path() / "update" / "REFRESH.EXE"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverFails,
    ::testing::Values(HandOverCase{"the new client is not a program", "not a program\n", nullptr, true},
                      HandOverCase{"SWAPPER is not a program", kNewClient, "not a program\n", false}),
    [](const auto& info) { return std::to_string(info.index); });

} // namespace
