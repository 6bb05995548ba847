// REFRESH.EXE end to end against the loopback service, with the sample client running: the
// whole upgrade, resumption after kills, and how failures end.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/tests/upgrade_fixture.h"

namespace {

using namespace upgradetest;

TEST_F(Upgrade, FullUpgradeInstallsWhatWasServed) {
    UpgradeFully();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(dir.Read("UPGRADE/patch.ret").empty()); // the success clean-up emptied UPGRADE
    EXPECT_EQ(client->Wait(10000), 0); // the old client quit when asked
    EXPECT_FALSE(dir.Exists("UPGRADE/REFRESHR.DAT"));
    EXPECT_TRUE(dir.Exists("UPGRADE/SWAPPER.EXE"));

    // The progress dialog, from the first text to the updating text.
    std::vector<std::string> texts;
    for (const auto& b : Boxes()) {
        EXPECT_NE(b["text"], "Error Updating Software");
        if (b["caption"] == "Veltrin Upgrade") texts.push_back(b["text"]);
    }
    ASSERT_GE(texts.size(), 3u);
    const std::string down = "Veltrin is downloading updated files...\n";
    EXPECT_EQ(texts.front(), down + "0% done");
    auto full = std::find(texts.begin(), texts.end(), down + "100% done");
    ASSERT_NE(full, texts.end());
    auto updating = std::find(full, texts.end(), "Veltrin is updating your software...\n");
    EXPECT_NE(updating, texts.end());

    // What the service saw: version 3, the upgrade login, the query's first 5 characters.
    std::string svc = ReadFile(dir.Host("service.jsonl"));
    EXPECT_NE(svc.find("upgradeServer"), std::string::npos);
    EXPECT_EQ(svc.find("Hollvek"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.Host("refresh.out")).find("Hollvek"), std::string::npos);
}

TEST_F(Upgrade, ResumesAfterEachKill) {
    ServeUpdate(false, 400000);
    StartService({});
    StartClient();
    fs::path data = dir.Path() / "UPGRADE" / "REFRESHR.DAT";
    fs::path record = dir.Path() / "UPGRADE" / "REFRESHR.LOG";
    uintmax_t total = 0;
    for (int k = 1; k <= 20; ++k) {
        auto refresh = StartRefresh();
        ASSERT_TRUE(WaitFor(
            [&] {
                std::error_code ec;
                uintmax_t n = fs::file_size(data, ec);
                if (ec) return false;
                if (total == 0) {
                    std::string r = ReadFile(record);
                    if (r.size() < 24) return false;
                    total = std::stoull(r.substr(12, 10));
                }
                return total > 0 && n >= total * static_cast<uintmax_t>(k) / 21;
            },
            30000))
            << "kill " << k;
        refresh->Kill(SIGKILL);
        refresh->Wait(5000);
        std::string r = ReadFile(record);
        ASSERT_EQ(r.size(), 58u) << "kill " << k;
        std::regex layout("[0-9]{10}\r\n[0-9]{10}\r\n[0-9A-F]{16}\r\n(FFFF|0100)\r\n[0-9A-F]{8}\r\n");
        EXPECT_TRUE(std::regex_match(r, layout)) << r;
        EXPECT_LE(std::stoull(r.substr(0, 10)), fs::file_size(data));
        EXPECT_EQ(std::stoull(r.substr(12, 10)), total);
    }
    auto last = StartRefresh();
    ASSERT_EQ(last->Wait(60000), 0) << ReadFile(dir.Host("refresh.out"));
    fs::path n = dir.Path() / "new";
    for (const char* f : {"VL1.EXE", "NEWFILE.DAT"})
        EXPECT_EQ(ReadFile(dir.Path() / f), ReadFile(n / f)) << f;
    // Every run after the first resumed where the record said.
    auto lines = kittest::ReadTranscript(dir.Host("service.jsonl"));
    int resumes = 0;
    for (const auto& l : lines)
        if (l["dir"] == "in" && l["fields"].contains("upgrade") &&
            l["fields"]["upgrade"] == "RESUMEREQUEST")
            ++resumes;
    EXPECT_GE(resumes, 20);
}

struct FailureCase {
    const char* what;
    std::vector<std::string> serviceArgs;
    bool spoilOld; // the patch does not fit the installed client
    bool clientStillRuns; // failed before the client was asked to quit
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class UpgradeFails : public Upgrade, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpgradeFails, EndsInTheErrorBox) {
    const FailureCase& c = GetParam();
    ServeUpdate(c.spoilOld, 200000);
    std::vector<std::string> args = c.serviceArgs;
    if (!args.empty() && args[0] == "--upgrade-archive") {
        // An archive whose one entry climbs out of the program directory.
        std::string a(2, 0), e(68, 0);
        e.replace(0, 10, "..\\outside");
        e.replace(40, 5, "a.txt");
        e[52] = static_cast<char>(2 + 68 * 2);
        e[56] = 5;
        a += e + std::string(68, 0) + "hello";
        WriteFile(dir.Path() / "crafted.dat", a);
        args.push_back(dir.Host("crafted.dat"));
    }
    if (!args.empty() && args[0] == "--accounts") {
        WriteFile(dir.Path() / "accounts", "upgradeServer not-the-default\n");
        args.push_back(dir.Host("accounts"));
    }
    StartService(args);
    StartClient();
    auto refresh = StartRefresh();
    EXPECT_EQ(refresh->Wait(60000), 1) << ReadFile(dir.Host("refresh.out"));
    EXPECT_TRUE(ShowedError()) << c.what;
    // The communications box only for what the network code reports: here a refused login.
    bool commBox = false;
    for (const auto& b : Boxes())
        if (b["caption"] == "Communications Error") {
            commBox = true;
            EXPECT_EQ(b["text"], "Your password is incorrect. Please try again.");
        }
    EXPECT_EQ(commBox, c.serviceArgs == std::vector<std::string>{"--accounts"}) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.Path() / "outside"));
    std::string out = ReadFile(dir.Host("refresh.out"));
    if (c.clientStillRuns) {
        // The unfinished download is deleted; the client works on, enabled, and no second one
        // starts.
        EXPECT_FALSE(dir.Exists("UPGRADE/REFRESHR.DAT")) << c.what;
        EXPECT_TRUE(client->Running()) << c.what;
        EXPECT_EQ(out.find("(/UF)"), std::string::npos) << c.what;
    } else {
        EXPECT_TRUE(WaitFor([&] { return ReadFile(dir.Host("refresh.out")).find(
                                             "restarted after a failed upgrade (/UF)") !=
                                         std::string::npos; },
                            10000))
            << c.what << out;
        EXPECT_FALSE(dir.Exists("restarted.txt"));
        EXPECT_NE(ReadFile(dir.Path() / "VL1.EXE"), kNewClient); // the applier changed nothing
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeFails,
    ::testing::Values(FailureCase{"no update for this client", {"--upgrade-query-status", "1"}, false, true},
                      FailureCase{"a refused login", {"--accounts"}, false, true},
                      FailureCase{"the server ends the transfer", {"--upgrade-drop-after", "30000"}, false, true},
                      // Hostile or spoilt replies in the middle of the download.
                      FailureCase{"a block longer than a reply", {"--block-fault", "overlong", "--block-fault-at", "6"}, false, true},
                      FailureCase{"a block of 0 bytes", {"--block-fault", "empty", "--block-fault-at", "6"}, false, true},
                      FailureCase{"a block the expander refuses", {"--block-fault", "corrupt", "--block-fault-at", "6"}, false, true},
                      FailureCase{"the patch does not fit the client", {}, true, false},
                      FailureCase{"an entry outside the program directory", {"--upgrade-archive"}, false, false}),
    [](const auto& info) { return std::to_string(info.index); });

} // namespace
