// REFRESH.EXE when no server ever calls back after its announcements: whatever the retry and
// time-out settings and the stack, it shows the communications box and the failure box and
// exits 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade/tests/upgrade_fixture.h"

namespace {

using namespace upgradetest;

struct SilentCase {
    const char* what;
    const char* comm;    // [COMM] retry and time-out lines of VL1.INI
    bool service = true; // a service that drops every announcement, else none at the port
    int winsock = 1;     // [COMM] UseWinsock
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.what;
}

class UnansweredAnnouncement : public Upgrade, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(UnansweredAnnouncement, EndsInTheErrorBoxes) {
    const SilentCase& c = GetParam();
    StartService({"--drop-announcements", "all"});
    if (HasFatalFailure()) return;
    if (!c.service) service.reset(); // its port now has nobody behind it
    WriteFile(dir.Path() / "VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" + port +
                                          "\r\nUseWinsock=" + std::to_string(c.winsock) +
                                          "\r\n" + c.comm + "[Upgrade]\r\nWatchdog=30\r\n");
    StartClient();
    auto refresh = StartRefresh();
    EXPECT_EQ(refresh->Wait(15000), 1) << ReadFile(dir.Host("refresh.out"));
    EXPECT_TRUE(ShowedError());
    std::vector<std::string> comm;
    for (const auto& b : Boxes())
        if (b["caption"] == "Communications Error") comm.push_back(b["text"]);
    EXPECT_EQ(comm, std::vector<std::string>{"Veltrin client cannot connect in a reasonable "
                                             "amount of time. Please try again."});
    EXPECT_TRUE(client->Running()); // the upgrade failed before the client was asked to quit
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredAnnouncement,
    ::testing::Values(SilentCase{"one announcement", "UDPRETRY=0\r\nUDPTIMEOUT=500\r\n"},
                      SilentCase{"one announcement, no service", "UDPRETRY=0\r\nUDPTIMEOUT=500\r\n", false},
                      SilentCase{"one announcement, the second stack", "UDPRETRY=0\r\nUDPTIMEOUT=500\r\n", true, 0},
                      // The time-out ends before the announcement's circuit has closed.
                      SilentCase{"a time-out of 1 ms", "UDPRETRY=0\r\nUDPTIMEOUT=1\r\n"},
                      SilentCase{"retries of 1 ms", "UDPRETRY=3\r\nUDPTIMEOUT=1\r\n", true, 0},
                      SilentCase{"two announcements", "UDPRETRY=1\r\nUDPTIMEOUT=500\r\n"},
                      SilentCase{"a negative retry count", "UDPRETRY=-2\r\nUDPTIMEOUT=500\r\n"},
                      SilentCase{"the default retries", "UDPTIMEOUT=300\r\n"},
                      SilentCase{"the default time-out", "UDPRETRY=0\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

} // namespace
