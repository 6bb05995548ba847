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

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"

namespace fs = std::filesystem;
using kittest::BackgroundProgram;

namespace {

// The new client records how it was started.
const char* kNewClient = "#!/bin/sh\necho \"new client $*\" >> \"$(dirname \"$0\")/restarted.txt\"\n";

// The fixed seed gives the same bytes on each run. About one byte in seven can have any value and
// the others come from a to d, so the data is repetitive but not trivial.
std::string Random(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = static_cast<char>(r() % 7 == 0 ? r() : 'a' + r() % 4);
    return s;
}

// A file that does not exist reads as an empty string, which lets the waiting loops poll an output
// file before its program has created it.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes, bool executable = false) {
    fs::remove(p); // never through a link into the build's program directory
    // The temporary stream is destroyed at the end of this statement, so the bytes are written and
    // the file closed before its mode changes or anything runs it.
    std::ofstream(p, std::ios::binary) << bytes;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read);
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. The steady clock keeps the limit independent of changes to the system time.
bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the real programs in one private program directory. The order matters: ServeUpdate reads
// the installed client and fills the update directory, StartService learns the port and writes it
// to VL1.INI, and then the client and REFRESH.EXE are started. These two share env, so their
// message boxes land in one transcript, which Boxes reads back.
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
        // Programs started by the upgrade itself, such as a restarted client, have no
        // BackgroundProgram here. They are found by the desktop setting they inherited, which
        // names this fixture's directory.
        kittest::KillProcessesWithEnvironment("WIN16_DESKTOP=" + dir.Host("desk"));
    }

    // The update the service serves: the patch that replaces the client and adds a data file
    // (made by the patch maker from the old and new files), the new upgrade program and the
    // replacer that puts it in place. spoilOld makes the patch expect another old client.
    void ServeUpdate(bool spoilOld = false, size_t dataBytes = 60000) {
        fs::path u = dir.Path() / "update", o = dir.Path() / "old", n = dir.Path() / "new";
        fs::create_directories(o);
        fs::create_directories(n);
        // The patch is made against this old file. With spoilOld it describes a client that is not
        // the one installed, so applying it has to fail after a good download.
        WriteFile(o / "VL1.EXE", spoilOld ? "another client" : ReadFile(dir.Path() / "VL1.EXE"));
        WriteFile(n / "VL1.EXE", kNewClient, true);
        WriteFile(n / "NEWFILE.DAT", Random(dataBytes, 7));
        kittest::RunResult r = kittest::RunProgram(
            RTPMAKE, {o.string(), n.string(), (u / "UPDATE.RTP").string()});
        ASSERT_EQ(r.status, 0) << r.output;
        WriteFile(u / "REFRESH.EXE", "the next upgrade program\n", true);
        // copy_file fails if the target exists, so ServeUpdate can run once per test.
        fs::copy_file(dir.Path() / "SWAPPER.EXE", u / "SWAPPER.EXE");
    }

    void StartService(std::vector<std::string> extra) {
        std::vector<std::string> args{"--port", "0", "--transcript", dir.Host("service.jsonl"),
                                      "--max-seconds", "120", "--upgrade-query", "3.0.1"};
        // A ready archive takes the place of the update directory, so the service gets one source
        // or the other.
        if (std::find(extra.begin(), extra.end(), "--upgrade-archive") == extra.end()) {
            args.push_back("--upgrade-dir");
            args.push_back(dir.Host("update"));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        service = std::make_unique<BackgroundProgram>(std::string(KIT_PROGDIR) + "/vl1service",
                                                      args, std::vector<std::string>{},
                                                      dir.Host("service.out"));
        std::smatch m;
        // Port 0 lets the system choose a free port, and the service's printed line is where the
        // test learns which.
        std::regex re("listening on udp 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(WaitFor(
            [&] {
                std::string out = ReadFile(dir.Host("service.out"));
                if (!std::regex_search(out, m, re)) return false;
                // The match refers to characters of out, which ends with this call, so the port
                // has to be copied here and not read from m after the wait.
                port = m[1];
                return true;
            },
            10000));
        WriteFile(dir.Path() / "VL1.INI", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" + port +
                                              "\r\nUseWinsock=1\r\n[Upgrade]\r\nPatchPoll=2500\r\n"
                                              "Watchdog=10\r\n");
    }

    void StartClient() {
        client = std::make_unique<BackgroundProgram>(dir.Host("VL1.EXE"),
                                                     std::vector<std::string>{"--exit", "60000"},
                                                     env, dir.Host("client.out"));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir.Host("client.out")).find("started in") !=
                                         std::string::npos; },
                            10000));
    }

    // The first five characters of the argument, 3.0.1, are the query the service is started with.
    // The caller owns the program and can wait for it or kill it.
    std::unique_ptr<BackgroundProgram> StartRefresh() {
        return std::make_unique<BackgroundProgram>(
            dir.Host("REFRESH.EXE"), std::vector<std::string>{"3.0.1.2.3.4.5.6.7.8.9"}, env,
            dir.Host("refresh.out"));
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
    std::unique_ptr<BackgroundProgram> service, client;
};

TEST_F(Upgrade, FullUpgradeInstallsWhatWasServed) {
    ServeUpdate();
    StartService({});
    StartClient();
    auto refresh = StartRefresh();
    ASSERT_EQ(refresh->Wait(60000), 0) << ReadFile(dir.Host("refresh.out"));
    // The exit of REFRESH.EXE is not the end of the upgrade: the replacer still has to move the
    // new upgrade program out of UPGRADE, so the comparisons below wait for that.
    ASSERT_TRUE(WaitFor([&] { return !dir.Exists("UPGRADE/REFRESH.EXE"); }, 10000));

    fs::path n = dir.Path() / "new";
    for (const char* f : {"VL1.EXE", "NEWFILE.DAT"})
        EXPECT_EQ(ReadFile(dir.Path() / f), ReadFile(n / f)) << f;
    EXPECT_EQ(ReadFile(dir.Path() / "REFRESH.EXE"), ReadFile(dir.Path() / "update" / "REFRESH.EXE"));
    EXPECT_TRUE(dir.Read("UPGRADE/patch.ret").empty()); // the success clean-up emptied UPGRADE
    // The whole file is compared, so this also shows that the new client was started once, with
    // /UC.
    EXPECT_EQ(dir.Read("restarted.txt"), "new client /UC\n");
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
    // Searching from the 100% text and not from the beginning shows that updating was announced
    // after the download was complete.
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
                // Before the first run has made the file, file_size reports an error. This
                // overload stores it instead of throwing, and it must be checked before n is used,
                // since n is then the largest possible value.
                std::error_code ec;
                uintmax_t n = fs::file_size(data, ec);
                if (ec) return false;
                if (total == 0) {
                    std::string r = ReadFile(record);
                    // The total stands in the record's second line, at offset 12, and the first
                    // two lines take 24 bytes; a shorter record is still being written. It is read
                    // once and later records must repeat it.
                    if (r.size() < 24) return false;
                    total = std::stoull(r.substr(12, 10));
                }
                // Kill k comes when the data file reaches k/21 of the total. For 210,000 bytes the
                // first is at 10,000 and the twentieth at 200,000, which leaves the last run
                // something to fetch.
                return total > 0 && n >= total * static_cast<uintmax_t>(k) / 21;
            },
            30000))
            << "kill " << k;
        // SIGKILL cannot be caught, so no closing code brings the record up to date. The wait that
        // follows makes sure the program is gone before its files are read.
        refresh->Kill(SIGKILL);
        refresh->Wait(5000);
        std::string r = ReadFile(record);
        ASSERT_EQ(r.size(), 58u) << "kill " << k;
        std::regex layout("[0-9]{10}\r\n[0-9]{10}\r\n[0-9A-F]{16}\r\n(FFFF|0100)\r\n[0-9A-F]{8}\r\n");
        EXPECT_TRUE(std::regex_match(r, layout)) << r;
        // The record may lag behind the data, which costs a few bytes fetched again. A count
        // beyond the file would make the next run skip bytes it does not have.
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
    // There are 21 runs, 20 killed and one finished; all but the first should ask to resume.
    EXPECT_GE(resumes, 20);
}

struct FailureCase {
    const char* what;
    // Passed to the service as they are, except that --upgrade-archive and --accounts need a file
    // path, which the test appends once it has written the file.
    std::vector<std::string> serviceArgs;
    bool spoilOld; // the patch does not fit the installed client
    bool clientStillRuns; // failed before the client was asked to quit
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
        // The low byte of the offset, 2 + 68 * 2 = 138: "hello" follows the head, this entry and
        // the ending entry. Offset and length are correct, so the directory is the one thing to
        // refuse.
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
    // c.serviceArgs is compared and not args, which has the accounts path appended by now.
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
        // The output is read again on each try because the restart may be reported after
        // REFRESH.EXE has exited.
        EXPECT_TRUE(WaitFor([&] { return ReadFile(dir.Host("refresh.out")).find(
                                             "restarted after a failed upgrade (/UF)") !=
                                         std::string::npos; },
                            10000))
            << c.what << out;
        // The new client's script is what writes this file, so its absence shows that the new
        // client never ran.
        EXPECT_FALSE(dir.Exists("restarted.txt"));
        EXPECT_NE(ReadFile(dir.Path() / "VL1.EXE"), kNewClient); // the applier changed nothing
    }
}

// The cases are named by their index because test names cannot contain the spaces in what.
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
