// REFRESH.EXE's runs against the loopback service with the sample client running: a program
// directory of their own, the update the service serves, and the programs started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "testing/support/transcript.h"

namespace upgradetest {

namespace fs = std::filesystem;
using kittest::BackgroundProgram;

// The new client records how it was started.
inline const char* kNewClient = "#!/bin/sh\necho \"new client $*\" >> \"$(dirname \"$0\")/restarted.txt\"\n";

inline std::string Random(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = static_cast<char>(r() % 7 == 0 ? r() : 'a' + r() % 4);
    return s;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const std::string& bytes, bool executable = false) {
    fs::remove(p); // never through a link into the build's program directory
    std::ofstream(p, std::ios::binary) << bytes;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read);
}

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A copy of the built program directory at sub (a relative host path, "" for the top) of a
// temporary directory that the programs see as drive D:.
class UpgradeDir {
public:
    explicit UpgradeDir(const std::string& sub = "") : prog_(root_.Path() / sub) {
        fs::create_directories(prog_);
        for (const auto& e : fs::directory_iterator(kittest::BuiltProgramDir()))
            if (e.is_regular_file()) fs::copy_file(e.path(), prog_ / e.path().filename());
    }
    const fs::path& Path() const { return prog_; }
    const fs::path& Root() const { return root_.Path(); }
    std::string Host(const std::string& name = "") const {
        return name.empty() ? prog_.string() : (prog_ / name).string();
    }
    std::string Read(const std::string& name) const { return ReadFile(prog_ / name); }
    bool Exists(const std::string& name) const {
        std::error_code ec;
        return fs::exists(prog_ / name, ec);
    }
    std::string DriveSetting() const { return "WIN16_DRIVE_D=" + root_.Host(); }

private:
    kittest::TempDir root_{"refresh"};
    fs::path prog_;
};

class Upgrade : public ::testing::Test {
protected:
    explicit Upgrade(const std::string& sub = "") : dir(sub) {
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
    void ServeUpdate(bool spoilOld = false, size_t dataBytes = 60000,
                     const std::string& newClient = kNewClient) {
        fs::path u = dir.Path() / "update", o = dir.Path() / "old", n = dir.Path() / "new";
        fs::create_directories(o);
        fs::create_directories(n);
        WriteFile(o / "VL1.EXE", spoilOld ? "another client" : ReadFile(dir.Path() / "VL1.EXE"));
        WriteFile(n / "VL1.EXE", newClient, true);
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

    // A whole upgrade of the served update (REFRESH under tracer, if given): every installed
    // file byte-identical to it, the new client started with /UC.
    void UpgradeFully(std::vector<std::string> tracer = {}) {
        ServeUpdate();
        StartService({});
        StartClient();
        auto refresh = StartRefresh(std::move(tracer));
        ASSERT_EQ(refresh->Wait(60000), 0) << ReadFile(dir.Host("refresh.out"));
        ASSERT_TRUE(WaitFor([&] { return !dir.Exists("UPGRADE/REFRESH.EXE"); }, 10000));
        fs::path n = dir.Path() / "new";
        for (const char* f : {"VL1.EXE", "NEWFILE.DAT"})
            EXPECT_EQ(ReadFile(dir.Path() / f), ReadFile(n / f)) << f;
        EXPECT_EQ(ReadFile(dir.Path() / "REFRESH.EXE"),
                  ReadFile(dir.Path() / "update" / "REFRESH.EXE"));
        EXPECT_EQ(dir.Read("restarted.txt"), "new client /UC\n");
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

    UpgradeDir dir;
    std::vector<std::string> env;
    std::string port;
    std::string watchdog = "10"; // seconds, as VL1.INI's [Upgrade] Watchdog
    std::unique_ptr<BackgroundProgram> service, client;
};

} // namespace upgradetest
