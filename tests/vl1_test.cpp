// The sample client end to end: start-up, registration, the message path, the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string RunClient(const std::string& args) {
    std::string cmd = std::string(KIT_PROGDIR) + "/VL1.EXE " + args + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    if (status != 0) out += "EXIT STATUS " + std::to_string(status) + "\n";
    return out;
}

bool Has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

TEST(SampleClient, RegistersEverythingAndReportsItsVersion) {
    std::string out = RunClient("/B --registry --version --exit 50");
    EXPECT_TRUE(Has(out, "VL1: scheduled run (/B)")) << out;
    for (const char* entry : {"application", "slot set", "scheduler", "comm scheduler", "ini file", "program dir"})
        EXPECT_NE(out.find(std::string("registry: ") + entry), std::string::npos) << entry;
    EXPECT_NE(out.find("registry: slot set         set"), std::string::npos) << out;
    EXPECT_TRUE(Has(out, "VL1: client version 5 (0x0005)")) << out;
    EXPECT_TRUE(Has(out, "VL1: exit timer: quitting")) << out;
    EXPECT_TRUE(Has(out, "VL1: message loop ended (0)")) << out;
}

TEST(SampleClient, DispatchesAPostedWakeToTheSlotsNotifier) {
    std::string out = RunClient("--notify --exit 50");
    EXPECT_TRUE(Has(out, "VL1: notifier: message 0x0601 slot 0 data 42")) << out;
}

} // namespace
