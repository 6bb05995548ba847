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

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"

namespace fs = std::filesystem;
using kittest::BackgroundProgram;

namespace {

// The new client records how it was started.
const char* kNewClient = "#!/bin/sh\necho \"new client $*\" >> \"$(dirname \"$0\")/restarted.txt\"\n";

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

std::string Random(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = static_cast<char>(r() % 7 == 0 ? r() : 'a' + r() % 4);
    return s;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes, bool executable = false) {
    fs::remove(p); // never through a link into the build's program directory
    std::ofstream(p, std::ios::binary) << bytes;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Upgrade : public ::testing::Test {
protected:
    Upgrade() {
        fs::create_directories(dir.Path() / "desk");
        fs::create_directories(dir.Path() / "win");
        fs::create_directories(dir.Path() / "update");
        fs::create_directories(dir.Path() / "outside");
        WriteFile(dir.Path() / "win" / "KVA_app0.ini", "[Sched]\r\nIvl=10\r\n");
        env = {dir.DriveSetting(), "WIN16_DESKTOP=" + dir.Host("desk"),
               "WIN16_WINDIR=" + dir.Host("win"), "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl"),
               "WIN16_PRESENTER=headless"};
    }
    ~Upgrade() override {
        client.reset();
        service.reset();
        kittest::KillProcessesWithEnvironment("WIN16_DESKTOP=" + dir.Host("desk"));
    }

    // The update the service serves: the patch that replaces the client and adds a data file
    // (made by the patch maker from the old and new files), the new upgrade program and the
    // replacer that puts it in place. spoilOld makes the patch expect another old client.
    void ServeUpdate(bool spoilOld = false, size_t dataBytes = 60000) {
        fs::path u = dir.Path() / "update", o = dir.Path() / "old", n = dir.Path() / "new";
        fs::create_directories(o);
        fs::create_directories(n);
        WriteFile(o / "VL1.EXE", spoilOld ? "another client" : ReadFile(dir.Path() / "VL1.EXE"));
        WriteFile(n / "VL1.EXE", kNewClient, true);
        WriteFile(n / "NEWFILE.DAT", Random(dataBytes, 7));
        kittest::RunResult r = kittest::RunProgram(
            RTPMAKE, {o.string(), n.string(), (u / "UPDATE.RTP").string()});
        ASSERT_EQ(r.status, 0) << r.output;
        WriteFile(u / "REFRESH.EXE", "the next upgrade program\n", true);
        fs::copy_file(dir.Path() / "SWAPPER.EXE", u / "SWAPPER.EXE");
    }

    void StartService(std::vector<std::string> extra) {
        std::vector<std::string> args{"--port", "0", "--transcript", dir.Host("service.jsonl"),
                                      "--max-seconds", "120", "--upgrade-query", "3.0.1"};
        if (std::find(extra.begin(), extra.end(), "--upgrade-archive") == extra.end()) {
            args.push_back("--upgrade-dir");
            args.push_back(dir.Host("update"));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        service = std::make_unique<BackgroundProgram>(std::string(KIT_PROGDIR) + "/vl1service",
                                                      args, std::vector<std::string>{},
                                                      dir.Host("service.out"));
        std::smatch m;
        std::regex re("listening on udp 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(WaitFor(
            [&] {
                std::string out = ReadFile(dir.Host("service.out"));
                if (!std::regex_search(out, m, re)) return false;
                port = m[1];
                return true;
            },
            10000));
        WriteFile(dir.Path() / "VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" + port +
                                              "\r\nUseWinsock=1\r\n[Upgrade]\r\nPatchPoll=2500\r\n"
                                              "Watchdog=" +
                                              watchdog + "\r\n");
    }

    void StartClient() {
        client = std::make_unique<BackgroundProgram>(dir.Host("VL1.EXE"),
                                                     std::vector<std::string>{"--exit", "60000"},
                                                     env, dir.Host("client.out"));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir.Host("client.out")).find("started in") !=
                                         std::string::npos; },
                            10000));
    }

    // REFRESH, under the given tracer command when there is one.
    std::unique_ptr<BackgroundProgram> StartRefresh(std::vector<std::string> tracer = {}) {
        std::vector<std::string> args = tracer;
        args.push_back(dir.Host("REFRESH.EXE"));
        args.push_back("3.0.1.2.3.4.5.6.7.8.9");
        std::string program = args.front();
        args.erase(args.begin());
        std::vector<std::string> e = env;
        // The leak checker cannot run under a tracer.
        if (!tracer.empty()) e.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
        return std::make_unique<BackgroundProgram>(program, args, e, dir.Host("refresh.out"));
    }

    // The upgrade circuit's messages from REFRESH and its end, as the service saw them.
    std::vector<std::string> UpgradeCircuit() {
        std::vector<std::string> seen;
        for (const auto& l : kittest::ReadTranscript(dir.Host("service.jsonl"))) {
            std::string channel = l.value("channel", "");
            if (channel.size() < 5 || channel.substr(channel.size() - 5) != ":4114") continue;
            if (l["dir"] == "in" && l["fields"].contains("upgrade"))
                seen.push_back(l["fields"]["upgrade"]);
            else if (l["dir"] == "event" && l["fields"].value("event", "") == "closed")
                seen.push_back("closed");
        }
        return seen;
    }

    // How often the client's main window was disabled and enabled.
    std::pair<size_t, size_t> ClientEnables() {
        std::string out = ReadFile(dir.Host("client.out"));
        return {Count(out, "VL1: main window disabled"), Count(out, "VL1: main window enabled")};
    }

    std::vector<nlohmann::json> Boxes() { return kittest::ReadTranscript(dir.Host("boxes.jsonl")); }
    bool ShowedError() {
        for (const auto& b : Boxes())
            if (b["text"] == "Error Updating Software" && b["caption"] == "RURAZIV") return true;
        return false;
    }

    kittest::ProgramDir dir{'D', "refresh"};
    std::vector<std::string> env;
    std::string port;
    std::string watchdog = "10";
    std::unique_ptr<BackgroundProgram> service, client;
};

TEST_F(Upgrade, FullUpgradeInstallsWhatWasServed) {
    ServeUpdate();
    StartService({});
    StartClient();
    // Traced, to see what REFRESH still held when it restarted the client.
    std::string trace = dir.Host("refresh.trace");
    bool traced = fs::exists("/usr/bin/strace");
    auto refresh = StartRefresh(
        traced ? std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-o",
                                          trace, "-e", "trace=socket,accept,accept4,close,execve"}
               : std::vector<std::string>{});
    ASSERT_EQ(refresh->Wait(60000), 0) << ReadFile(dir.Host("refresh.out"));
    ASSERT_TRUE(WaitFor([&] { return !dir.Exists("UPGRADE/REFRESH.EXE"); }, 10000));

    fs::path n = dir.Path() / "new";
    for (const char* f : {"VL1.EXE", "NEWFILE.DAT"})
        EXPECT_EQ(ReadFile(dir.Path() / f), ReadFile(n / f)) << f;
    EXPECT_EQ(ReadFile(dir.Path() / "REFRESH.EXE"), ReadFile(dir.Path() / "update" / "REFRESH.EXE"));
    EXPECT_TRUE(dir.Read("UPGRADE/patch.ret").empty()); // the success clean-up emptied UPGRADE
    // Restarted once the circuit was closed and the session logged off.
    EXPECT_EQ(dir.Read("restarted.txt"), "new client /UC\n");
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
    bool closeWindow = false; // the main window is closed once the download has begun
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
        EXPECT_FALSE(dir.Exists("UPGRADE/REFRESHR.LOG")) << c.what;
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
                      FailureCase{"a transfer status before the end", {"--upgrade-fault", "early-xfer"}, false, true, FailureCase::kSent},
                      FailureCase{"a server silent mid-download", {"--upgrade-fault", "silent"}, false, true, FailureCase::kSent},
                      FailureCase{"the window closed while a piece is read", {"--trickle", "--trickle-ms", "1"}, false, true, FailureCase::kSent, true},
                      // The download was complete.
                      FailureCase{"the patch does not fit the client", {}, true, false, FailureCase::kNone},
                      FailureCase{"an entry outside the program directory", {"--upgrade-archive"}, false, false, FailureCase::kNone}),
    [](const auto& info) { return std::to_string(info.index); });
// clang-format on

} // namespace
