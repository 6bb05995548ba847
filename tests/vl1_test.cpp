// The sample client end to end, run from a temporary program directory: start-up,
// registration, the message path, the scheduler's trace, the slot set's error box, the exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class SampleClient : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vl1-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        for (const char* f : {"VL1.EXE", "CORESVC.DLL", "FRAMEWRK.DLL", "WIN16.DLL"})
            fs::copy_file(fs::path(KIT_PROGDIR) / f, dir / f, fs::copy_options::overwrite_existing);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Run(const std::string& args, const std::string& env = "") {
        std::string cmd = env + " " + (dir / "VL1.EXE").string() + " " + args + " 2>&1";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return "";
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        int status = ::pclose(p);
        if (status != 0) out += "EXIT STATUS " + std::to_string(status) + "\n";
        return out;
    }
    std::string File(const char* name) {
        std::ifstream f(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static bool Has(const std::string& out, const std::string& line) {
        return out.find(line + "\n") != std::string::npos;
    }
    fs::path dir;
};

TEST_F(SampleClient, RegistersEverythingAndReportsItsVersion) {
    std::string out = Run("/B --registry --version --exit 50");
    EXPECT_TRUE(Has(out, "VL1: scheduled run (/B)")) << out;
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
    std::ofstream(dir / "vl1.ini", std::ios::binary) << "[COMM]\r\nClientVer=2.10\r\n";
    EXPECT_TRUE(Has(Run("--version --exit 10"), "VL1: client version 522 (0x020A)"));
}

TEST_F(SampleClient, PostedWakesReachTheNotifierAndTheSleepingChore) {
    std::string out = Run("--notify --chore --exit 2000");
    EXPECT_TRUE(Has(out, "VL1: notifier: message 0x0601 slot 0 data 42")) << out;
    EXPECT_TRUE(Has(out, "VL1: chore: woken with data 1234, done")) << out;
    EXPECT_TRUE(Has(out, "VL1: chore: completed")) << out;
}

TEST_F(SampleClient, NappingChoreLeavesTraceLinesUnderCategoryTen) {
    std::string out = Run("--log 10 --nap 3 --exit 1000");
    EXPECT_NE(out.find("VL1: nap chore: back after"), std::string::npos) << out;
    std::string log = File("vl1.log");
    size_t nap = log.find("tmnap");
    size_t rdy = log.find("tmrdy");
    ASSERT_NE(nap, std::string::npos) << log;
    ASSERT_NE(rdy, std::string::npos) << log;
    EXPECT_LT(nap, rdy);
    // Without the category the scheduler writes nothing.
    fs::remove(dir / "vl1.log");
    Run("--nap 3 --exit 1000");
    EXPECT_EQ(File("vl1.log").find("tmnap"), std::string::npos);
}

TEST_F(SampleClient, ExhaustedSlotsShowTheirMessageBox) {
    fs::path transcript = dir / "boxes.jsonl";
    std::string out = Run("--slots --exit 200", "WIN16_TRANSCRIPT=" + transcript.string());
    EXPECT_TRUE(Has(out, "VL1: exception: message 13288")) << out;
    std::ifstream f(transcript);
    std::string line;
    ASSERT_TRUE(std::getline(f, line)) << out;
    EXPECT_NE(line.find("\"caption\":\"Error Message\""), std::string::npos) << line;
    EXPECT_NE(line.find("Notification resources are exhauseted. The requested operation can not "
                        "continue. (13288)"),
              std::string::npos)
        << line;
}

} // namespace
