// The sample client against the loopback service, over each stack: announcement, call-back,
// login, the reply's statuses, a compressed application circuit, the service's faults, and what
// must never leave the client (the password) or hold it busy (an idle wait).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/support/dirs.h"
#include "testing/support/transcript.h"

namespace {

using json = nlohmann::json;

std::string Hex16(unsigned v) {
    char b[8];
    // Low byte first, as the words stand in the messages: port 5000 is 0x1388 and gives "88 13".
    std::snprintf(b, sizeof b, "%02x %02x", v & 0xFF, (v >> 8) & 0xFF);
    return b;
}

class Online : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // With this script the second stack starts without the client's dial procedure, which
        // would fail here for want of a modem.
        windows.Write("SOCKET.INI", "[SLIP]\r\ndialupscript=SPRINT\r\n");
        dir.Write("login.txt", "ab\nxyz\n");
        // Env names this file in WIN16_ANSWERS, so boxes can be answered with nobody at the
        // screen.
        std::string answers;
        for (int i = 0; i < 20; ++i)
            answers += "OK\n";
        dir.Write("answers.txt", answers);
    }
    void TearDown() override {
        // Client has already stopped and cleared the service in the usual case; this catches tests
        // that end early or that run the client in another way.
        if (service) service->Stop(5000);
    }

    // Starts the service for one session; the client's profile names its port. The comm lines
    // come first, so that they win over the defaults.
    void StartService(std::vector<std::string> args, const std::string& comm = "") {
        std::vector<std::string> all = {"--port", "0", "--transcript", dir.Host("service.jsonl"),
                                        "--max-seconds", "30", "--sessions", "1"};
        all.insert(all.end(), args.begin(), args.end());
        service = dir.Start("vl1service", all, {}, dir.Host("service.out"));
        ASSERT_TRUE(service->WaitForOutput("\n", 5000)) << service->Output();
        const std::string listening = "listening on udp 127.0.0.1:";
        std::string out = service->Output();
        size_t at = out.find(listening);
        ASSERT_NE(at, std::string::npos) << out;
        std::string port = std::to_string(std::atoi(out.c_str() + at + listening.size()));
        Profile(comm + "HOST=127.0.0.1\r\nPORT=" + port + "\r\n");
    }
    void Profile(const std::string& comm) {
        dir.Write("vl1.ini", "[COMM]\r\n" + comm + "UseWinsock=" + (GetParam() ? "1" : "0") +
                                 "\r\nClientVer=1.2\r\nUDPTIMEOUT=1000\r\nUDPRETRY=2\r\n");
    }

    // Boxes are answered from the answers file, or with "terminal" from standard input.
    std::vector<std::string> Env(const std::string& presenter = "headless") const {
        return {"WIN16_WINDIR=" + windows.Host(), "WIN16_TRANSCRIPT=" + dir.Host("boxes.jsonl"),
                "WIN16_ANSWERS=" + dir.Host("answers.txt"), "WIN16_PRESENTER=" + presenter};
    }

    // Runs the client to its end, then lets the service finish its transcript.
    kittest::RunResult Client(std::vector<std::string> args) {
        kittest::RunResult r = dir.Run("VL1.EXE", args, Env(), 30000);
        // The service must have ended before its transcript is read. Clearing the pointer
        // afterwards keeps TearDown from stopping it again and leaves the fixture ready for the
        // next StartService.
        if (service) service->Stop(5000);
        service.reset();
        return r;
    }
    // The steps of a test go between the login and the closing --exit, so each script begins with
    // a connection and a login.
    std::vector<std::string> Script(std::vector<std::string> more) const {
        std::vector<std::string> a = {"--connect", "--login", dir.Host("login.txt")};
        a.insert(a.end(), more.begin(), more.end());
        a.insert(a.end(), {"--exit", "30000"});
        return a;
    }

    // The service's transcript lines of a channel (by prefix) and direction.
    std::vector<json> Lines(const std::string& channel, const std::string& dirn) const {
        std::vector<json> out;
        for (auto& l : kittest::ReadTranscript(dir.Host("service.jsonl")))
            if (l["channel"].get<std::string>().rfind(channel, 0) == 0 && l["dir"] == dirn)
                out.push_back(l);
        return out;
    }
    std::vector<json> Events(const std::string& channel, const std::string& event) const {
        std::vector<json> out;
        // Events stand in the transcript with "event" in place of a direction, and their own name
        // is among the fields.
        for (auto& l : Lines(channel, "event"))
            if (l["fields"]["event"] == event) out.push_back(l);
        return out;
    }
    // The message ids of the boxes shown, in order.
    std::vector<int> Boxes() const {
        std::vector<int> ids;
        for (auto& b : kittest::ReadTranscript(dir.Host("boxes.jsonl"))) {
            std::string text = b["text"].get<std::string>();
            // The id is taken from the last parenthesis, since the text itself may hold others:
            // "... (13297)" gives 13297. A box without one counts as 0, so it still shows up as an
            // unexpected entry.
            size_t open = text.rfind('(');
            ids.push_back(open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 1));
        }
        return ids;
    }
    // The port of a call-back's target, "127.0.0.1:PORT".
    static unsigned PortOf(const json& connecting) {
        std::string to = connecting["fields"]["to"].get<std::string>();
        return static_cast<unsigned>(std::stoul(to.substr(to.rfind(':') + 1)));
    }

    kittest::ProgramDir dir;
    kittest::TempDir windows{"windir"};
    // Declared after the directories and so destroyed before them, while the files it writes to
    // still have a place.
    std::unique_ptr<kittest::Child> service;
};

TEST_P(Online, AnnouncesLogsInAndEchoesOnACompressedCircuit) {
    dir.Write("accounts", "ab xyz\n");
    StartService({"--server-time", "1035597601", "--login-value", "7", "--accounts",
                  dir.Host("accounts")});
    kittest::RunResult r =
        Client(Script({"--app", "7", "--messages", "2", "--text", "abc", "--disconnect"}));
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.Has("VL1: login reply 0, server time 01/02/1970 00:00, login value 7"));
    EXPECT_TRUE(r.Has("VL1: session closed"));

    auto udp = Lines("udp", "in");
    auto calls = Events("session", "connecting");
    // The counts are asserted because the lines below index the vectors.
    ASSERT_EQ(udp.size(), 1u);
    ASSERT_EQ(calls.size(), 1u);
    // Version 1.2 is 0x0102 and goes out low byte first as 02 01; then come kind 2, the loopback
    // address in network order and the port. That port must be the one the service called back.
    EXPECT_EQ(udp[0]["hex"], "02 01 02 00 7f 00 00 01 " + Hex16(PortOf(calls[0])));

    // The login as sent (the service masks the password's bytes); the account's check
    // accepted them, so they were "xyz".
    auto in = Lines("session", "in");
    ASSERT_EQ(in.size(), 2u);
    // The first word counts the bytes after itself: 0x0d is 13. Each text has its own length
    // before it, 2 for "ab" and 3 for the masked password.
    EXPECT_EQ(in[0]["hex"], "0d 00 03 00 02 00 61 62 03 00 ** ** ** 02 00");
    EXPECT_EQ(Lines("session", "out").at(0)["fields"]["status"], 0);

    auto appCalls = Events("app", "connecting");
    ASSERT_EQ(appCalls.size(), 1u);
    // Twelve bytes follow the count; 07 00 is the application asked for, and the end holds the
    // address and port where the client awaits the second call-back.
    EXPECT_EQ(in[1]["hex"], "0c 00 01 00 07 00 01 00 7f 00 00 01 " + Hex16(PortOf(appCalls[0])));

    // "abc" twice on a fresh circuit: a stored block, then a block of references.
    auto blocks = Lines("app", "in");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]["hex"], "04 00 00 61 62 63");
    EXPECT_EQ(blocks[1]["hex"], "03 00 03 03 00");
    EXPECT_TRUE(Boxes().empty());
}

// [comm] UDPRETRY more announcements, one a time-out apart, then status 7.
TEST_P(Online, UnansweredAnnouncementsAreRetriedThenGivenUp) {
    for (unsigned retries : {2u, 0u}) {
        SCOPED_TRACE(retries);
        std::filesystem::remove(dir.Host("boxes.jsonl"));
        StartService({"--drop-announcements", "all"},
                     "UDPRETRY=" + std::to_string(retries) + "\r\n");
        kittest::RunResult r = Client(Script({"--disconnect"}));
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.Has("VL1: failed: --connect: the session closed before a login"));
        EXPECT_TRUE(r.Has("VL1: session closed"));
        auto udp = Lines("udp", "in");
        ASSERT_EQ(udp.size(), retries + 1);
        for (size_t i = 1; i < udp.size(); ++i) {
            double gap = udp[i]["time"].get<double>() - udp[i - 1]["time"].get<double>();
            EXPECT_GT(gap, 0.9) << i;
            EXPECT_LT(gap, 1.5) << i;
        }
        EXPECT_EQ(Boxes(), std::vector<int>{13297});
    }
}

// An announcement the stack refuses to send (the loopback broadcast, without broadcasting
// allowed): its box alone, and the session closes.
TEST_P(Online, AnnouncementThatCannotBeSentShowsItsBoxAlone) {
    Profile("HOST=127.255.255.255\r\nPORT=1025\r\n");
    kittest::RunResult r = Client(Script({"--disconnect"}));
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.Has("VL1: failed: --connect: the session closed before a login"));
    EXPECT_TRUE(r.Has("VL1: session closed"));
    EXPECT_EQ(r.output.find("VL1: exception"), std::string::npos);
    EXPECT_EQ(Boxes(), std::vector<int>{13279});
}

// The client disconnects while the session task's step shows the box of an unavailable
// application (the wait's timer fires inside the box's loop): a clean close once the box is
// answered.
TEST_P(Online, DisconnectWhileTheSessionTaskShowsABox) {
    StartService({"--server-message", "2"});
    std::string fifo = dir.Host("answers.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that the client's reads wait for the answer.
    int answer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(answer, 0);
    auto client = dir.Start("VL1.EXE", Script({"--wait", "300", "--disconnect"}), Env("terminal"),
                            dir.Host("client.out"), fifo);
    bool disconnected = client->WaitForOutput("VL1: disconnecting", 10000);
    std::string before = client->Output();
    ASSERT_EQ(::write(answer, "OK\n", 3), 3);
    kittest::Child::End end = client->Wait(30000);
    ::close(answer);
    service->Stop(5000);
    service.reset();
    SCOPED_TRACE(client->Output());
    ASSERT_TRUE(disconnected);
    EXPECT_NE(before.find("(13281)"), std::string::npos) << "the box is open";
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(client->Output().find("VL1: session closed"), std::string::npos);
    EXPECT_EQ(Boxes(), std::vector<int>{13281});
}

// The client disconnects while server messages arrive one a millisecond: whatever the session
// task is doing then, the session closes cleanly.
TEST_P(Online, DisconnectUnderAFloodOfServerMessages) {
    std::string flood = "{\"server-message\": [";
    for (int i = 0; i < 3000; ++i)
        flood += std::string(i ? "," : "") + "\"3:8:1\"";
    dir.Write("flood.json", flood + "]}");
    for (const char* wait : {"150", "230", "310"}) {
        SCOPED_TRACE(wait);
        std::filesystem::remove(dir.Host("boxes.jsonl"));
        StartService({"--scenario", dir.Host("flood.json")});
        kittest::RunResult r = Client(Script({"--wait", wait, "--disconnect"}));
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.Has("VL1: session closed"));
        EXPECT_EQ(r.output.find("VL1: exception"), std::string::npos);
        EXPECT_EQ(Boxes(), std::vector<int>{});
        EXPECT_GT(Lines("session", "out").size(), 10u) << "the flood was under way";
    }
}

// The exit status: a step still under way when --exit comes has failed, and so has a session
// that ended otherwise than by the script's disconnect; each names its step. --exit after the
// script has ended is the normal end.
TEST_P(Online, ExitStatusNamesTheFailedStep) {
    struct Case {
        std::vector<std::string> service;
        std::vector<std::string> script;
        int status;
        std::string line;      // the failure, or a line of the normal end
        std::string comm = ""; // more [COMM] lines
    } cases[] = {
        {{"--reply-delay-ms", "20000"},
         {"--wait", "200", "--disconnect"},
         1,
         "VL1: failed: --connect: still under way when --exit came (no login reply)"},
        {{},
         {"--wait", "20000", "--disconnect"},
         1,
         "VL1: failed: --wait: still under way when --exit came"},
        {{"--app", "7=silent"},
         {"--app", "7"},
         1,
         "VL1: failed: --app: still under way when --exit came",
         "UDPTIMEOUT=5000\r\n"},
        {{"--reply-status", "2"},
         {"--disconnect"},
         1,
         "VL1: failed: --connect: the session closed before a login"},
        {{"--close", "fin-after-reply"},
         {"--wait", "20000", "--disconnect"},
         1,
         "VL1: failed: --wait: the server ended the session"},
        {{}, {}, 0, "VL1: exit timer: quitting"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.service)
            name += a + " ";
        SCOPED_TRACE(name + "/ " + c.line);
        StartService(c.service, c.comm);
        std::vector<std::string> args = {"--connect", "--login", dir.Host("login.txt")};
        args.insert(args.end(), c.script.begin(), c.script.end());
        args.insert(args.end(), {"--exit", "1500"});
        kittest::RunResult r = Client(args);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.Has(c.line));
        EXPECT_EQ(r.output.find("VL1: failed: ") != std::string::npos, c.status != 0);
    }
}

// Each status of the login reply: 0, 5 and 6 reach the client (5 and 6 read nothing more, so
// the server message of kind 2 shows no box); the others show their box and close.
TEST_P(Online, EachReplyStatus) {
    struct Case {
        unsigned status;
        // For status 0 the box is that of the server message, which proves that reading goes on
        // after the login. Status 8 and 0xFFFF share a box, so values beyond the known ones have a
        // common answer.
        int box; // 0: none
    } cases[] = {{0, 13281}, {5, 0},     {6, 0},     {1, 13344}, {2, 13349},
                 {3, 13282}, {4, 13292}, {7, 13297}, {8, 13279}, {0xFFFF, 13279}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // All cases share one fixture and its directory, so the boxes of the case before must go
        // or Boxes() would count them too.
        std::filesystem::remove(dir.Host("boxes.jsonl"));
        StartService({"--reply-status", std::to_string(c.status), "--server-message", "2"});
        // The wait gives the server message time to arrive before the client disconnects.
        kittest::RunResult r = Client(Script({"--wait", "300", "--disconnect"}));
        SCOPED_TRACE(r.output);
        bool reaches = c.status == 0 || c.status == 5 || c.status == 6;
        // The comma ends the number, so one status cannot match as the beginning of a longer one.
        EXPECT_EQ(r.output.find("VL1: login reply " + std::to_string(c.status) + ",") !=
                      std::string::npos,
                  reaches);
        EXPECT_EQ(r.status, reaches ? 0 : 1);
        EXPECT_TRUE(r.Has("VL1: session closed"));
        EXPECT_EQ(Boxes(), c.box ? std::vector<int>{c.box} : std::vector<int>{});
        // A refusal is final: the client does not announce itself again.
        EXPECT_EQ(Lines("udp", "in").size(), 1u);
    }
}

// Every fault the service can inject ends in a reported failure or a clean close: the client
// never hangs, never crashes and never reports success for what failed.
TEST_P(Online, FaultsEndInAReportedFailureOrACleanClose) {
    enum Outcome { kWorks, kFails };
    struct Case {
        std::vector<std::string> service;
        // Faults that the client must outlast include a single lost announcement, which the retry
        // makes good, and a call-back 600 ms late, within the 1000 ms time-out. A reply of 12
        // bytes works, while 0, 4, 9 and 4000 fail.
        Outcome outcome;
        // CallbackHosts makes the difference between two rows with the same service arguments: a
        // call-back from the second loopback address fails without it and works with it.
        std::string comm = ""; // more [COMM] lines
    } cases[] = {
        {{"--drop-announcements", "1"}, kWorks},
        {{"--callbacks", "2"}, kWorks},
        {{"--callback-delay-ms", "600"}, kWorks},
        {{"--callback-from", "127.0.0.2"}, kFails},
        {{"--callback-from", "127.0.0.2"}, kWorks, "CallbackHosts=127.0.0.3, 127.0.0.2\r\n"},
        {{"--foreign-from", "127.0.0.2"}, kWorks},
        {{"--reply-length", "0"}, kFails},
        {{"--reply-length", "4"}, kFails},
        {{"--reply-length", "9"}, kFails},
        {{"--reply-length", "12"}, kWorks},
        {{"--reply-length", "4000"}, kFails},
        {{"--reply-delay-ms", "400"}, kWorks},
        {{"--close", "fin-before-reply"}, kFails},
        {{"--close", "rst-before-reply"}, kFails},
        {{"--close", "fin-after-reply"}, kFails},
        {{"--close", "rst-after-reply"}, kFails},
        {{"--split-prefix"}, kWorks},
        {{"--trickle"}, kWorks},
        {{"--server-message", "3", "--server-message", "9:2", "--server-message", "2:40",
          "--burst"},
         kWorks},
        {{"--server-message", "3:4000"}, kFails},
        {{"--app", "7=unavailable"}, kFails},
        {{"--app", "7=silent"}, kFails},
        {{"--app-callback-delay-ms", "300"}, kWorks},
        {{"--app-callback-from", "127.0.0.2"}, kFails},
        {{"--block-fault", "corrupt"}, kFails},
        {{"--block-fault", "truncated", "--block-fault-at", "3"}, kFails},
        {{"--block-fault", "short"}, kFails},
        {{"--block-fault", "overlong"}, kFails},
        {{"--block-fault", "empty", "--block-fault-at", "2"}, kFails},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.service)
            name += a + " ";
        SCOPED_TRACE(name + c.comm);
        StartService(c.service, c.comm);
        // Six messages make the circuit long enough for the faults placed at block 2 or 3 to
        // strike after it has already carried data.
        kittest::RunResult r =
            Client(Script({"--app", "7", "--messages", "6", "--wait", "300", "--disconnect"}));
        SCOPED_TRACE(r.output);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.outcome == kWorks ? 0 : 1);
        EXPECT_TRUE(r.Has("VL1: session closed"));
        if (c.outcome == kWorks) {
            // The totals are exact, 5611 - 619 = 4992, so delays, split prefixes and trickled
            // bytes must not change what is sent or how well it is packed.
            EXPECT_TRUE(r.Has("VL1: application 7: 6 messages echoed, 5611 bytes, 619 on the "
                              "wire (4992 saved)"));
        } else {
            EXPECT_NE(r.output.find("VL1: failed: "), std::string::npos);
        }
    }
}

TEST_P(Online, ForeignPeerReceivesNothingAndTheServerStillLogsIn) {
    StartService({"--foreign-from", "127.0.0.2"});
    kittest::RunResult r = Client(Script({"--disconnect"}));
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, 0);
    auto foreign = Events("foreign", "closed");
    ASSERT_EQ(foreign.size(), 1u) << dir.Read("service.jsonl");
    // Counted by the service on the foreign connection, so 0 means that the client closed it
    // without sending a byte, the login least of all.
    EXPECT_EQ(foreign[0]["fields"]["bytes_in"], 0);
    EXPECT_TRUE(Lines("foreign", "in").empty());
    // The foreign connection does not use up the attempt, so no second announcement is needed.
    EXPECT_EQ(Lines("udp", "in").size(), 1u) << "the first call-back logs in";
    ASSERT_FALSE(Lines("session", "in").empty());
    EXPECT_EQ(Lines("session", "in")[0]["fields"]["user"], "ab");
}

// The password goes to the service and nowhere else: not to the log, the stacks' traces, the
// boxes, the service's transcript, the output or a command line. Given on standard input.
TEST_P(Online, PasswordAppearsNowhere) {
    const std::string password = "Qv7-secret-pw";
    std::string hex, spaced;
    // Traces may hold bytes in hexadecimal, so two more forms are sought: "Qv" would appear as
    // "5176" or "51 76". The unsigned type keeps a byte above 0x7F from being widened to a
    // negative number and printed with more digits.
    for (unsigned char ch : password) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", ch);
        spaced += (spaced.empty() ? "" : " ") + std::string(b);
        hex += b;
    }
    // Kept in the Windows directory because the program directory is searched below, and the input
    // must hold the password.
    windows.Write("login.in", "ab\n" + password + "\n");
    dir.Write("accounts", "ab " + password + "\n");
    StartService({"--accounts", dir.Host("accounts"), "--server-message", "2"});
    // Logging is switched on, and both stacks' traces are asked for, so that the search covers as
    // much output as possible. The "-" makes the login come from standard input.
    std::vector<std::string> args = {"--log", "1",   "--log",     "10",  "--connect",
                                     "--login", "-", "--app",     "7",   "--messages",
                                     "3",     "--wait", "200", "--disconnect", "--exit",
                                     "30000"};
    std::vector<std::string> env = Env();
    env.push_back("WIN16_WINSOCK_TRACE=" + dir.Host("winsock.trace"));
    env.push_back("WIN16_SOCKET_TRACE=" + dir.Host("socket.trace"));
    // Started directly because Client passes no standard input; the waiting, stopping and clearing
    // are therefore done here.
    auto client = dir.Start("VL1.EXE", args, env, dir.Host("client.out"),
                            windows.Host("login.in"));
    kittest::Child::End end = client->Wait(30000);
    // The transcript has to be complete before it is searched.
    service->Stop(5000);
    service.reset();
    std::string output = client->Output();
    SCOPED_TRACE(output);
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(output.find("VL1: application 7: 3 messages echoed"), std::string::npos);
    // Guards the test itself: the password must not reach the command line by way of these
    // arguments.
    for (const auto& a : args)
        EXPECT_EQ(a.find(password), std::string::npos);
    std::vector<std::string> searched;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        if (!e.is_regular_file() || e.path().filename() == "accounts") continue;
        std::string text = dir.Read(e.path().filename().string());
        searched.push_back(e.path().filename().string());
        for (const std::string& form : {password, hex, spaced})
            EXPECT_EQ(text.find(form), std::string::npos) << e.path() << " holds " << form;
    }
    // A search through absent files would pass without proving anything, so the important ones
    // must have been among those read.
    for (const char* f : {"service.jsonl", "boxes.jsonl", "vl1.log", "client.out"})
        EXPECT_NE(std::find(searched.begin(), searched.end(), f), searched.end()) << f;
    EXPECT_TRUE(dir.Exists(GetParam() ? "winsock.trace" : "socket.trace"));
}

// The second stack without its own dial-up: the DOS memory probe runs before the client's dial
// procedure, whose failure (no modem here) fails the start.
class SecondStackOnline : public Online {};

TEST_P(SecondStackOnline, StartProbesDosMemoryBeforeDialling) {
    struct Case {
        const char* memory; // WIN16_DOS_MEMORY
        // Both cases end with status 1 and the same message, so only the box and the "dialling"
        // line tell a failed probe from a failed dial.
        bool dials;
    } cases[] = {{"8192", false}, {"409600", true}};
    // Replaces the script that SetUp wrote, which would have skipped the dial procedure.
    windows.Write("SOCKET.INI", "[SLIP]\r\ndialupscript=modem\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        std::filesystem::remove(dir.Host("boxes.jsonl"));
        StartService({});
        std::vector<std::string> env = Env();
        env.push_back(std::string("WIN16_DOS_MEMORY=") + c.memory);
        kittest::RunResult r = dir.Run("VL1.EXE", Script({"--disconnect"}), env, 30000);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.Has("VL1: failed: the stack could not be started"));
        std::vector<int> boxes = Boxes();
        if (c.dials) {
            // Only the memory box is ruled out, as the failed dial may show boxes of its own.
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), 13291), 0);
        } else {
            EXPECT_EQ(boxes, std::vector<int>{13291});
        }
        EXPECT_EQ(r.output.find("VL1: dialling") != std::string::npos, c.dials);
        // The client was run without the helper, because its environment has one more variable, so
        // the service is stopped here before its transcript is read.
        service->Stop(5000);
        EXPECT_TRUE(Lines("udp", "in").empty());
        service.reset();
    }
}

// A client that waits for server messages sleeps in poll(): under 5 % of a processor.
TEST_P(Online, WaitingForServerMessagesIsIdle) {
    StartService({});
    auto client = dir.Start("VL1.EXE", Script({"--wait", "10000", "--disconnect"}), Env(),
                            dir.Host("client.out"));
    // Waiting for this line keeps the cost of starting, connecting and logging in out of the
    // measurement.
    ASSERT_TRUE(client->WaitForOutput("VL1: waiting 10000 ms for server messages", 10000))
        << client->Output();
    double before = client->CpuSeconds();
    kittest::Child::End end = client->Wait(30000);
    SCOPED_TRACE(client->Output());
    EXPECT_EQ(end.status, 0);
    EXPECT_GE(before, 0);
    // The wait lasts 10 s, so 0.5 s of processor time is the 5 % limit; a loop that polled without
    // sleeping would use several seconds. The closing of the session is included in the figure.
    EXPECT_LT(end.cpuSeconds - before, 0.5);
}

// A fixture of its own lets these tests run with false alone; as part of Online they would also
// run over Winsock.
INSTANTIATE_TEST_SUITE_P(Distinct, SecondStackOnline, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "Distinct"; });
INSTANTIATE_TEST_SUITE_P(Stacks, Online, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The names replace the numbers 0 and 1 at the end of the test names,
                             // so a failure shows at once which stack it concerns.
                             return info.param ? "Winsock" : "Distinct";
                         });

} // namespace
