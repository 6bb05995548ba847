// REFRESH.EXE end to end against the loopback service, with the sample client running: the
// whole upgrade, resumption after kills, and how failures end.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/tests/upgrade_fixture.h"

namespace {

using namespace upgradetest;

// The TCP sockets a process traced by strace (-f) still held when it started program: the
// descriptors its socket and accept calls returned and it had not closed yet.
std::vector<std::string> SocketsOpenAtStart(const std::string& trace, const std::string& program) {
    std::ifstream in(trace);
    std::map<std::string, std::set<std::string>> open; // by process id
    std::regex made(R"(^(\d+) +(socket\(AF_INET, SOCK_STREAM|accept4?\().*= (\d+)$)");
    std::regex closed(R"(^(\d+) +close\((\d+)\))");
    std::regex started("^(\\d+) +execve\\(\"[^\"]*" + program + "\"");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, made))
            open[m[1]].insert(m[3]);
        else if (std::regex_search(line, m, closed))
            open[m[1]].erase(m[2]);
        else if (std::regex_search(line, m, started)) {
            std::vector<std::string> held;
            for (auto& [pid, fds] : open)
                for (auto& fd : fds)
                    held.push_back(pid + ":" + fd);
            return held;
        }
    }
    return {"no start of " + program};
}

TEST_F(Upgrade, FullUpgradeInstallsWhatWasServed) {
    // Traced, to see what REFRESH still held when it restarted the client.
    std::string trace = dir.Host("refresh.trace");
    bool traced = fs::exists("/usr/bin/strace");
    UpgradeFully(traced ? std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf",
                                                   "-o", trace, "-e",
                                                   "trace=socket,accept,accept4,close,execve"}
                        : std::vector<std::string>{});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(dir.Read("UPGRADE/patch.ret").empty()); // the success clean-up emptied UPGRADE
    // The client was restarted once the circuit was closed and the session logged off.
    if (traced) {
        EXPECT_EQ(SocketsOpenAtStart(trace, "VL1.EXE"), std::vector<std::string>{});
    }
    std::vector<std::string> circuit = UpgradeCircuit();
    EXPECT_EQ(std::count(circuit.begin(), circuit.end(), "ABANDON"), 0);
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
        // The client's window, disabled by the killed program, is enabled again.
        EXPECT_TRUE(WaitFor([&] { return ClientEnables().second >= static_cast<size_t>(k); }, 5000))
            << "kill " << k;
        EXPECT_EQ(ClientEnables().first, ClientEnables().second) << "kill " << k;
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

TEST_F(Upgrade, StartUpEndsWithItsCode) {
    ServeUpdate();
    StartService({"--upgrade-fault", "silent", "--upgrade-fault-at", "0"});
    StartClient();
    // A second instance ends with -1 and leaves the running one alone.
    auto first = StartRefresh();
    ASSERT_TRUE(WaitFor([&] { return dir.Exists("UPGRADE/REFRESHR.LOG"); }, 30000));
    kittest::RunResult second = kittest::RunProgram(dir.Host("REFRESH.EXE"), {"3.0.1"}, env, 30000);
    EXPECT_EQ(second.status, 255) << second.output;
    EXPECT_TRUE(first->Running());
    EXPECT_FALSE(ShowedError());
    first->Kill(SIGKILL);
    first->Wait(5000);

    // A staging directory that cannot be made fails the start-up: the error box, exit 1.
    fs::remove_all(dir.Path() / "UPGRADE");
    fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "UPGRADE");
    kittest::RunResult failed = kittest::RunProgram(dir.Host("REFRESH.EXE"), {"3.0.1"}, env, 30000);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_TRUE(ShowedError());
    EXPECT_TRUE(client->Running());
}

struct FailureCase {
    const char* what;
    std::vector<std::string> serviceArgs;
    bool spoilOld; // the patch does not fit the installed client
    bool clientStillRuns; // failed before the client was asked to quit
    // A started download given up on a working circuit: ABANDON, then the circuit closes.
    enum Abandon { kNone, kSent, kEither } abandon;
    bool kept = false; // the unfinished download stays, and a second run resumes from its record
    bool closeWindow = false; // the main window is closed once the download has begun
};

// GoogleTest finds this by its name and argument type; without it a failing case would be printed
// as raw bytes.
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
    if (std::find(args.begin(), args.end(), "silent") != args.end()) watchdog = "2";
    StartService(args);
    StartClient();
    auto refresh = StartRefresh();
    if (c.closeWindow) {
        ASSERT_TRUE(WaitFor(
            [&] {
                std::error_code ec;
                return fs::file_size(dir.Path() / "UPGRADE" / "REFRESHR.DAT", ec) > 0 && !ec;
            },
            30000));
        kittest::RunResult r = kittest::RunProgram(DESKPEER, {"post", "REFRESH", "16"}, env);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(refresh->Wait(60000), 1) << ReadFile(dir.Host("refresh.out"));
    std::vector<std::string> circuit = UpgradeCircuit();
    auto abandon = std::find(circuit.begin(), circuit.end(), "ABANDON");
    if (c.abandon == FailureCase::kSent) {
        ASSERT_NE(abandon, circuit.end()) << c.what << ::testing::PrintToString(circuit);
        EXPECT_EQ(std::count(circuit.begin(), circuit.end(), "ABANDON"), 1) << c.what;
        EXPECT_NE(std::find(abandon, circuit.end(), "closed"), circuit.end()) << c.what;
    } else if (c.abandon == FailureCase::kNone) {
        EXPECT_EQ(abandon, circuit.end()) << c.what;
    }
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
        // A download that step 107 gave up stays for a later run; one whose circuit failed
        // under it, or that closing the window ended, is deleted. The client works on,
        // enabled, and no second one starts.
        EXPECT_EQ(dir.Exists("UPGRADE/REFRESHR.DAT"), c.kept) << c.what;
        EXPECT_EQ(dir.Exists("UPGRADE/REFRESHR.LOG"), c.kept) << c.what;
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
    if (!c.kept) return;
    // The next run asks for the rest, from the offset the record holds.
    std::string record = dir.Read("UPGRADE/REFRESHR.LOG");
    ASSERT_GE(record.size(), 10u) << c.what;
    uint64_t held = std::stoull(record.substr(0, 10));
    EXPECT_GT(held, 0u) << c.what;
    StartRefresh()->Wait(60000);
    std::vector<uint64_t> resumed;
    for (const auto& l : kittest::ReadTranscript(dir.Host("service.jsonl")))
        if (l["dir"] == "in" && l["fields"].value("upgrade", "") == "RESUMEREQUEST")
            resumed.push_back(l["fields"]["offset"]);
    EXPECT_EQ(resumed, std::vector<uint64_t>{held}) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeFails,
    ::testing::Values(FailureCase{"no update for this client", {"--upgrade-query-status", "1"}, false, true, FailureCase::kNone},
                      FailureCase{"a refused login", {"--accounts"}, false, true, FailureCase::kNone},
                      // The circuit is gone or out of step: nothing more can be said on it.
                      FailureCase{"the server ends the transfer", {"--upgrade-drop-after", "30000"}, false, true, FailureCase::kNone},
                      FailureCase{"a block longer than a reply", {"--block-fault", "overlong", "--block-fault-at", "6"}, false, true, FailureCase::kNone},
                      FailureCase{"a block the expander refuses", {"--block-fault", "corrupt", "--block-fault-at", "6"}, false, true, FailureCase::kNone},
                      // Whether the circuit takes more after a block of 0 bytes is its own affair.
                      FailureCase{"a block of 0 bytes", {"--block-fault", "empty", "--block-fault-at", "6"}, false, true, FailureCase::kEither},
                      // A started download that fails on a working circuit is abandoned.
                      FailureCase{"a piece at a wrong offset", {"--upgrade-fault", "wrong-offset"}, false, true, FailureCase::kSent},
                      FailureCase{"a transfer status before the end", {"--upgrade-fault", "early-xfer"}, false, true, FailureCase::kSent, true},
                      FailureCase{"a server silent mid-download", {"--upgrade-fault", "silent"}, false, true, FailureCase::kSent},
                      FailureCase{"the window closed while a piece is read", {"--trickle", "--trickle-ms", "1"}, false, true, FailureCase::kSent, false, true},
                      // The download was complete.
                      FailureCase{"the patch does not fit the client", {}, true, false, FailureCase::kNone},
                      FailureCase{"an entry outside the program directory", {"--upgrade-archive"}, false, false, FailureCase::kNone}),
    [](const auto& info) { return std::to_string(info.index); });
// clang-format on

} // namespace
