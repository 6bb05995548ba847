// The sample client over the second stack with a dial-up script: it dials the fake modem on a
// pseudo-terminal, then announces itself to the loopback service and logs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/service/tests/raw_client.h"
#include "testing/support/dirs.h"
#include "testing/support/modemrecord.h"
#include "testing/support/pty.h"
#include "testing/support/transcript.h"

namespace {

namespace fs = std::filesystem;

// The last test step searches the client's output and files for the access code and the two
// passwords, so each must be a string that turns up nowhere by chance. The user name is not among
// them: the service's transcript shows it in clear.
constexpr const char* kAccessCode = "PLMOKNIJ";
constexpr const char* kGatewayPassword = "UHBYGVT";
constexpr const char* kUser = "dialer";
constexpr const char* kLoginPassword = "s3cret-login";

constexpr const char* kInit = "AT&FM1L1\r";
// Built from SETTINGS.DB as SetUp writes it: OutsideLine 9, CallWaiting *70, then the number of
// PrimaryPhone without its NORTH.
constexpr const char* kDial = "ATDT9*70555-1234\r";
// What the modem receives after a successful dial. The starred runs are the modem's masks, as long
// as what they hide: eight for the access code, seven for the gateway password.
const std::string kServer = std::string("@D\r") + "\r" + "C VELTRIN,********\r" + "*******\r" +
                            "BETA\r" + "set port PPP enable\r";

// Pauses off and short time-outs, so the dial takes well under a second.
const char* const kQuickTimes =
    "PhonePause=0\r\nNetworkPause=0\r\nGatewayPause=0\r\nServerPause=0\r\nXServerPause=0\r\n"
    "InitializeDelay=0\r\nPhoneDelay=0\r\nNetworkDelay=0\r\nGatewayDelay=0\r\nServerDelay=0\r\n"
    "XServerDelay=0\r\nInitializeTimeout=2000\r\nPhoneTimeout=2000\r\nNetworkTimeout=2000\r\n"
    "GatewayTimeout=2000\r\nServerTimeout=2000\r\nResetTimeout=500\r\nresetPause=150\r\n";

// Keeps the run in four directories: prog for the client with its databases, profile and traces,
// windows for SOCKET.INI, modem for the port link and the modem's record, inputs for files that
// hold secrets by design. The leak check relies on this split. A test starts the modem, writes the
// profile and SOCKET.INI, and then starts the client.
class DialUpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        prog.Write("MODEMS.DB", "[Modems]\r\nHayes Compatible=Hayes\r\n[Hayes]\r\nInit=AT&F\r\n");
        prog.Write("SETTINGS.DB", "[Sets]\r\nStandard=Std\r\n[Std]\r\nPrimaryPhone=555-1234 NORTH"
                                  "\r\nDialType=1\r\nSpeed=19200\r\nOutsideLine=9\r\n"
                                  "CallWaiting=*70\r\nModemType=Hayes Compatible\r\n");
        prog.Write("PHONES.DB", "999$5551234$NORTH\r");
        prog.Write("phone144.DB", "999$5551234$NORTH\r");
        // User on the first line, password on the second. The client gets the file's path, which
        // keeps the password off its command line.
        inputs.Write("login.txt", std::string(kUser) + "\n" + kLoginPassword + "\n");
    }

    // The fake modem on a pseudo-terminal linked as COM2, with the scenario's lines.
    void StartModem(const std::vector<std::string>& scenario) {
        // The access code and gateway password are the ones WriteProfile gives the client, so the
        // two sides agree unless a scenario line changes the conversation.
        std::string text = "link=" + modem.Host("COM2") + "\nlines=" + modem.Host("lines") +
                           "\nrecord=" + modem.Host("record") + "\nhost=VELTRIN\naccess=" +
                           kAccessCode + "\npassword=" + kGatewayPassword + "\n";
        for (const std::string& s : scenario)
            text += s + "\n";
        inputs.Write("scenario", text);
        fakemodem = std::make_unique<kittest::Background>(
            FAKEMODEM, std::vector<std::string>{inputs.Host("scenario")});
        ASSERT_TRUE(fakemodem->Started());
        // The client opens COM2 through this link, so it must exist before the client starts. The
        // loop waits up to 500 times 2 ms, about a second.
        for (int i = 0; i < 500 && !fs::is_symlink(modem.Host("COM2")); ++i)
            kittest::SleepMs(2);
        ASSERT_TRUE(fs::is_symlink(modem.Host("COM2")));
    }
    void StopModem() {
        kittest::SleepMs(150); // the last bytes the port sent
        fakemodem.reset();
    }

    // The client's profile for the service on port, over SOCKET.DLL.
    void WriteProfile(uint16_t port) {
        // kQuickTimes has no section header of its own: it must stay ahead of [X25] for its keys
        // to belong to [COMM]. The profile holds two secrets in clear, which is why the leak check
        // exempts vl1.ini.
        prog.Write("vl1.ini", "[COMM]\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(port) +
                                  "\r\nUseWinsock=0\r\nUDPTIMEOUT=3000\r\nUDPRETRY=2\r\n" +
                                  kQuickTimes + "[X25]\r\nHost=VELTRIN\r\nAccessCode=" +
                                  kAccessCode + "\r\nPassword=" + kGatewayPassword + "\r\n");
    }

    std::vector<std::string> ClientArgs() const {
        return {"--log",   "1", "--log", "12", "--connect", "--login", inputs.Host("login.txt"),
                "--disconnect", "--exit", "30000"};
    }
    // The traces go to prog, where the leak check looks through them too.
    std::vector<std::string> ClientEnv() const {
        return {"WIN16_WINDIR=" + windows.Host(), "WIN16_COM2=" + modem.Host("COM2"),
                "WIN16_COM2_LINES=" + modem.Host("lines"),
                "WIN16_COMTRACE=" + prog.Host("comtrace"),
                "WIN16_SOCKET_TRACE=" + prog.Host("skttrace"),
                "WIN16_TRANSCRIPT=" + prog.Host("boxes.jsonl"), "WIN16_PRESENTER=headless"};
    }
    kittest::RunResult RunClient() { return prog.Run("VL1.EXE", ClientArgs(), ClientEnv(), 30000); }

    kittest::ProgramDir prog;
    kittest::TempDir windows{"dialup-win"};
    kittest::TempDir modem{"dialup-modem"};
    kittest::TempDir inputs{"dialup-inputs"};
    // Declared last, so destroyed first: a test that ends early stops the modem before the
    // directories with its link and record are removed.
    std::unique_ptr<kittest::Background> fakemodem;
};

// Where the output has a line that starts with text; npos when it has none.
size_t LineAt(const std::string& output, const std::string& text) {
    // rfind with position 0 matches at the very start alone; elsewhere the text must follow a
    // newline, so a match in mid-line does not count.
    size_t at = output.rfind(text, 0) == 0 ? 0 : output.find("\n" + text);
    // The search found the newline, and the line starts one further: in "a\nVL1: x" the newline is
    // at 1 and the result is 2.
    return at == std::string::npos || at == 0 ? at : at + 1;
}

// The second stack starts with the client's dial procedure for any script but its own set-up's
// (a missing key included); a failed dial fails the start before anything reaches the service.
TEST_F(DialUpEndToEnd, DialsTheModemThenAnnouncesAndLogsIn) {
    struct Case {
        const char* slip; // SOCKET.INI [SLIP] beyond COM
        std::vector<std::string> scenario;
        bool up;
    } cases[] = {
        {"dialupscript=VELTRIN\r\n", {"online.echo=1", "password.echo=1"}, true},
        {"", {"dial.reply=BUSY"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slip);
        StartModem(c.scenario);
        // The service comes before the profile, which needs its port.
        svctest::ServiceProcess service({"--sessions", "1"}, 30);
        ASSERT_NE(service.port(), 0);
        WriteProfile(service.port());
        windows.Write("SOCKET.INI", std::string("[SLIP]\r\nCOM=2\r\n") + c.slip);

        kittest::RunResult r = RunClient();
        StopModem();
        SCOPED_TRACE(r.output);
        EXPECT_FALSE(r.timedOut);

        // The dial conversation, every byte (the secrets masked by the modem).
        std::vector<kittest::ModemEntry> record = kittest::ReadModemRecord(modem.Host("record"));
        // Common to both cases: BUSY is an answer to the dial as well, so the failing case parts
        // from the other only after "dial answered".
        std::vector<std::string> events = {"DTR 0", "DTR 1", "command AT&FM1L1", "init answered",
                                           "dial T9*70555-1234", "dial answered"};
        if (c.up) {
            EXPECT_EQ(kittest::ModemReceived(record), kInit + std::string(kDial) + kServer);
            for (const char* e : {"network answered", "gateway answered", "host ok",
                                  "host answered", "password ok", "password answered",
                                  "user BETA", "user answered", "ppp", "ppp silent"})
                events.push_back(e);
        } else {
            // Nothing may follow the dial command, so neither the access code nor the password was
            // sent after BUSY.
            EXPECT_EQ(kittest::ModemReceived(record), kInit + std::string(kDial));
        }
        events.push_back("end");
        EXPECT_EQ(kittest::ModemEvents(record), events);
        // The port is closed once the dial is over.
        EXPECT_TRUE(prog.Read("comtrace").ends_with(" COM2 close\n")) << prog.Read("comtrace");

        std::string log = prog.Read("vl1.log");
        EXPECT_NE(log.find("dial-up: start"), std::string::npos) << log;
        // The service's first line of a direction whose fields hold key: value.
        auto entry = [&](const char* dir, const char* key, const nlohmann::json& value) {
            for (const nlohmann::json& j : service.Transcript())
                if (j["dir"] == dir && j["fields"].contains(key) && j["fields"][key] == value)
                    return j;
            return nlohmann::json();
        };
        if (c.up) {
            EXPECT_EQ(r.status, 0);
            size_t dialled = LineAt(r.output, "VL1: dial-up: the line is up");
            size_t announced = LineAt(r.output, "VL1: announcing to 127.0.0.1 port ");
            ASSERT_NE(dialled, std::string::npos);
            ASSERT_NE(announced, std::string::npos);
            // Offsets in the same output, so a smaller one means an earlier line: the line was up
            // before the announcement.
            EXPECT_LT(dialled, announced);
            EXPECT_NE(LineAt(r.output, "VL1: login reply 0, "), std::string::npos);
            EXPECT_TRUE(r.Has("VL1: session closed"));
            EXPECT_NE(log.find("dial-up: line up"), std::string::npos) << log;
            EXPECT_EQ(service.Wait(10000), 0);
            EXPECT_EQ(entry("in", "kind", 2)["channel"], "udp") << service.TranscriptText();
            nlohmann::json login = entry("in", "message", "login");
            EXPECT_EQ(login["fields"]["user"], kUser) << service.TranscriptText();
            EXPECT_EQ(login["fields"]["password"], "***");
            EXPECT_EQ(entry("out", "message", "login reply")["fields"]["status"], 0);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.Has("VL1: dial-up failed"));
            EXPECT_TRUE(r.Has("VL1: failed: the stack could not be started"));
            EXPECT_EQ(LineAt(r.output, "VL1: announcing"), std::string::npos);
            EXPECT_NE(log.find("dial-up: dial failed: BUSY"), std::string::npos) << log;
            // A null entry means the service saw no announcement.
            EXPECT_TRUE(entry("in", "kind", 2).is_null()) << service.TranscriptText();
        }

        // No secret in the client's output or in any file the run wrote.
        for (const char* secret : {kAccessCode, kGatewayPassword, kLoginPassword})
            EXPECT_EQ(r.output.find(secret), std::string::npos) << secret;
        // inputs is left out because its login and scenario files hold the secrets on purpose.
        EXPECT_EQ(kittest::FilesHolding({prog.Path(), windows.Path(), modem.Path(),
                                         service.dir().Path()},
                                        {kAccessCode, kGatewayPassword, kLoginPassword},
                                        {"vl1.ini"}),
                  std::vector<fs::path>{});
        // The next case must not read this one's record or traces. Trying both directories is
        // harmless, as remove just returns false for a file that is not there.
        for (const char* f : {"record", "vl1.log", "comtrace", "skttrace"}) {
            fs::remove(modem.Path() / f);
            fs::remove(prog.Path() / f);
        }
    }
}

// A dial result awaited for 0xFFFFFFFF ms (a larger PhoneTimeout is capped to it) blocks the
// client without spinning.
TEST_F(DialUpEndToEnd, AnEndlessDialWaitBlocksWithoutSpinning) {
    StartModem({"dial.reply=silence"});
    // No service runs here: the dial never completes, so the client does not get as far as using
    // the port.
    WriteProfile(9);
    std::string ini = prog.Read("vl1.ini");
    size_t at = ini.find("PhoneTimeout=2000");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "PhoneTimeout=2000". The new value is above 0xFFFFFFFF (4294967295), so
    // the cap applies.
    prog.Write("vl1.ini", ini.replace(at, 17, "PhoneTimeout=99999999999"));
    windows.Write("SOCKET.INI", "[SLIP]\r\nCOM=2\r\n");
    std::unique_ptr<kittest::Child> client =
        prog.Start("VL1.EXE", ClientArgs(), ClientEnv(), inputs.Host("client.out"));
    ASSERT_TRUE(client->Started());
    auto dialled = [&] {
        for (const std::string& e : kittest::ModemEvents(kittest::ReadModemRecord(modem.Host("record"))))
            if (e == "dial silent") return true;
        return false;
    };
    // Measuring starts once the modem has taken the dial and kept silent, up to 5 s later;
    // start-up work would otherwise count as spinning.
    for (int i = 0; i < 500 && !dialled(); ++i)
        kittest::SleepMs(10);
    ASSERT_TRUE(dialled());
    double before = client->CpuSeconds();
    kittest::SleepMs(5000);
    double used = client->CpuSeconds() - before;
    ASSERT_GE(before, 0) << "the client ended";
    // One percent of a processor; a loop that polled without sleeping would use close to 5 s.
    EXPECT_LT(used, 0.05) << "seconds of processor time in 5 s";
    // The wait would last some 49 days, so the client has to be stopped, and before the modem,
    // whose hang-up could otherwise end the wait.
    client->Stop(5000);
    StopModem();
}

} // namespace
