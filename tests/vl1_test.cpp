// The sample client end to end, run from a temporary program directory: start-up,
// registration, the message path, the scheduler's trace, the slot set's error box, the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/dirs.h"
#include "testing/support/transcript.h"
#include "win16/surface.h"

namespace {

// Runs VL1.EXE as a separate process in a program directory of its own and judges it by printed
// lines, exit status, log file and recorded message boxes. Run folds a non-zero status into the
// output as one more line, so a test can look for it with Has like any other. Tests that need the
// status as a number call dir.Run directly. Files written into the directory before a run, such as
// the profile, shape what the client does.
class SampleClient : public ::testing::Test {
protected:
    // The client's output, with its exit status when that is not 0.
    std::string Run(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
        kittest::RunResult r = dir.Run("VL1.EXE", args, env);
        if (r.status != 0) r.output += "EXIT STATUS " + std::to_string(r.status) + "\n";
        return r.output;
    }
    static bool Has(const std::string& out, const std::string& line) {
        // The newline pins the end of the line but not its start: the text may begin in the middle
        // of a line.
        return out.find(line + "\n") != std::string::npos;
    }
    kittest::ProgramDir dir;
};

TEST_F(SampleClient, RegistersEverythingAndReportsItsVersion) {
    std::string out = Run({"/B", "--registry", "--version", "--exit", "50"});
    EXPECT_TRUE(Has(out, "VL1: scheduled run (/B)")) << out;
    // Names are padded to 17 columns before "set": "log" gets 14 spaces, "comm scheduler" gets 3.
    // A name longer than 17 would make the subtraction wrap.
    for (const char* entry : {"client state", "log", "application", "slot set", "scheduler",
                              "comm scheduler", "ini file", "program dir"})
        EXPECT_TRUE(Has(out, "VL1: registry: " + std::string(entry) +
                                 std::string(17 - std::string(entry).size(), ' ') + "set"))
            << entry << "\n"
            << out;
    EXPECT_TRUE(Has(out, "VL1: client version 5 (0x0005)")) << out;
    EXPECT_TRUE(Has(out, "VL1: message loop ended (0)")) << out;
}

TEST_F(SampleClient, ClientVerOfItsProfileChangesTheVersion) {
    // Major and minor are decimal numbers packed into one byte each: 2.10 gives 2 * 256 + 10 =
    // 522, or 0x020A.
    dir.Write("vl1.ini", "[COMM]\r\nClientVer=2.10\r\n");
    EXPECT_TRUE(Has(Run({"--version", "--exit", "10"}), "VL1: client version 522 (0x020A)"));
}

TEST_F(SampleClient, PostedWakesReachTheNotifierAndTheSleepingChore) {
    // The exit time only has to be long enough for both wakes to arrive before the client quits.
    std::string out = Run({"--notify", "--chore", "--exit", "2000"});
    EXPECT_TRUE(Has(out, "VL1: notifier: message 0x0601 slot 0 data 42")) << out;
    EXPECT_TRUE(Has(out, "VL1: chore: woken with data 1234, done")) << out;
    EXPECT_TRUE(Has(out, "VL1: chore: completed")) << out;
}

TEST_F(SampleClient, NappingChoreLeavesTraceLinesUnderCategoryTen) {
    std::string out = Run({"--log", "10", "--nap", "3", "--exit", "1000"});
    EXPECT_NE(out.find("VL1: nap chore: back after"), std::string::npos) << out;
    std::string log = dir.Read("vl1.log");
    size_t nap = log.find("tmnap");
    size_t rdy = log.find("tmrdy");
    ASSERT_NE(nap, std::string::npos) << log;
    ASSERT_NE(rdy, std::string::npos) << log;
    // The nap must be traced before the chore is reported ready again.
    EXPECT_LT(nap, rdy);
    // Without the category the scheduler writes nothing.
    std::remove(dir.Host("vl1.log").c_str());
    // The first log is deleted beforehand, as its tmnap line would otherwise still be found.
    Run({"--nap", "3", "--exit", "1000"});
    EXPECT_EQ(dir.Read("vl1.log").find("tmnap"), std::string::npos);
}

TEST_F(SampleClient, ExhaustedSlotsShowTheirMessageBox) {
    std::string out =
        Run({"--slots", "--exit", "200"},
            {"WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl"), "WIN16_SCREENSHOTS=" + dir.Host()});
    EXPECT_TRUE(Has(out, "VL1: exception: message 13288")) << out;
    EXPECT_TRUE(Has(out, "EXIT STATUS 1")) << out; // the exception failed the script
    auto boxes = kittest::ReadTranscript(dir.Host("boxes.jsonl"));
    ASSERT_EQ(boxes.size(), 1u) << out;
    EXPECT_EQ(boxes[0]["caption"], "Error Message");
    EXPECT_EQ(boxes[0]["text"], "Notification resources are exhauseted. The requested operation "
                                "can not continue. (13288)");
    // The window holds its button below the caption (20 px) and above the bottom edge, and its
    // picture shows all four edges of the button and its focus.
    auto frame = boxes[0]["frame"];
    int width = frame[2].get<int>() - frame[0].get<int>();
    int height = frame[3].get<int>() - frame[1].get<int>();
    ASSERT_EQ(boxes[0]["buttons"].size(), 1u);
    auto button = boxes[0]["buttons"][0]["frame"];
    int left = button[0], top = button[1], right = button[2], bottom = button[3];
    EXPECT_LE(bottom + 21, height);
    EXPECT_LE(right + 2, width);
    win16::Surface png;
    ASSERT_TRUE(win16::ReadPng(dir.Host("box-1.png"), png));
    ASSERT_EQ(png.height, height);
    const COLORREF edge = RGB(0, 0, 0);
    int x = 1 + (left + right) / 2, y = 20 + (top + bottom) / 2;
    EXPECT_EQ(png.At(1 + left, y), edge);
    EXPECT_EQ(png.At(1 + right - 1, y), edge);
    EXPECT_EQ(png.At(x, 20 + top), edge);
    EXPECT_EQ(png.At(x, 20 + bottom - 1), edge);
    // The focus is on it: the heavy border and the dotted rectangle inside.
    EXPECT_EQ(png.At(1 + left + 1, y), edge);
    EXPECT_EQ(png.At(1 + left + 4, 20 + top + 4), edge);
    EXPECT_NE(png.At(1 + left + 5, 20 + top + 4), edge);
}

TEST_F(SampleClient, LogWindowTakesTheLogInsteadOfTheFile) {
    std::string out = Run({"--log-window", "--log", "10", "--nap", "1", "--exit", "500"});
    EXPECT_TRUE(Has(out, "VL1: message loop ended (0)")) << out;
    EXPECT_EQ(dir.Read("vl1.log").find("VL1 log started"), std::string::npos);
    EXPECT_EQ(dir.Read("vl1.log").find("tmnap"), std::string::npos);
}

TEST_F(SampleClient, CommandLine) {
    // Status 2 marks a bad command line, 0 a run or a request for help; no arguments at all count
    // as the latter. Numbers must be digits to the end ("3x" fails) and in range, where --log
    // stops at 254 and the others at 65535. --help wins over --exit, and switches are accepted in
    // lower case.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* line; // a line of the output
    } cases[] = {
        {{"--help"}, 0, "  /UC          restart after an upgrade that completed"},
        {{}, 0, "usage: VL1.EXE [switch...] [option...]"},
        {{"--bogus"}, 2, "VL1: unknown option --bogus"},
        {{"/X"}, 2, "VL1: unknown option /X"},
        {{"--exit"}, 2, "VL1: --exit needs MS"},
        {{"--nap", "x"}, 2, "VL1: --nap: N must be a number from 0 to 65535, not \"x\""},
        {{"--nap", "3x"}, 2, "VL1: --nap: N must be a number from 0 to 65535, not \"3x\""},
        {{"--exit", "-5"}, 2, "VL1: --exit: MS must be a number from 0 to 65535, not \"-5\""},
        {{"--exit", "70000"}, 2, "VL1: --exit: MS must be a number from 0 to 65535, not \"70000\""},
        {{"--log", "255"}, 2, "VL1: --log: N must be a number from 0 to 254, not \"255\""},
        {{"--exit", "10", "--help"}, 0, "  --exit MS    quit MS milliseconds after start"},
        {{"/uf", "--exit", "10"}, 0, "VL1: restarted after a failed upgrade (/UF)"},
    };
    for (const Case& c : cases) {
        kittest::RunResult r = dir.Run("VL1.EXE", c.args);
        // Attaches the client's output to any failure of this case.
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.Has(c.line)) << c.line;
        if (c.status == 2) {
            EXPECT_TRUE(r.Has("usage: VL1.EXE [switch...] [option...]"));
        }
    }
    kittest::RunResult help = dir.Run("VL1.EXE", {"--help"});
    // The leading newline and the blank after the switch make sure it is listed as an entry of its
    // own, not just mentioned in another line.
    for (const char* sw : {"/B", "/UC", "/UF"})
        EXPECT_NE(help.output.find("\n  " + std::string(sw) + " "), std::string::npos) << sw;
}

TEST_F(SampleClient, FailedStepsMakeTheExitStatusNonZero) {
    // A chore still napping when the client quits is dropped.
    kittest::RunResult r = dir.Run("VL1.EXE", {"--nap", "100", "--exit", "50"});
    // A step that fails during the run gives 1, distinct from the 2 of a bad command line.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.Has("VL1: failed: nap chore dropped before it completed")) << r.output;
    // The same chore given time to finish.
    r = dir.Run("VL1.EXE", {"--nap", "1", "--exit", "500"});
    EXPECT_EQ(r.status, 0) << r.output;
    // A log file that cannot be created (a directory of its name).
    std::filesystem::create_directory(dir.Path() / "vl1.log");
    // The directory blocks the log file even for a user whom permission bits would not stop.
    r = dir.Run("VL1.EXE", {"--log", "10", "--exit", "50"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("VL1: failed: cannot write the log"), std::string::npos) << r.output;
}

} // namespace
