// The whole dial-up conversation against the fake modem: bytes, timings and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modem_fixture.h"
#include "net/modem/modemsettings.h"

namespace {

using modemtest::ModemTest;
using Entry = ModemTest::Entry;
namespace fs = std::filesystem;

constexpr const char* kInit = "AT&FM1L1\r";
constexpr const char* kDial = "ATDT9*70555-1234\r";
const std::string kServer = std::string("@D\r") + "\r" + "C VELTRIN,********\r" + "*******\r" +
                            "BETA\r" + "set port PPP enable\r";

// The time of the first entry of kind whose text starts with what, from index from on.
long long At(const std::vector<Entry>& r, char kind, const std::string& what, size_t from = 0) {
    for (size_t i = from; i < r.size(); ++i)
        if (r[i].kind == kind && r[i].text.rfind(what, 0) == 0) return r[i].us;
    ADD_FAILURE() << "no " << kind << " " << what;
    return 0;
}

// The gaps between the received bytes of text, which must arrive one after the other.
std::vector<long long> Gaps(const std::vector<Entry>& r, const std::string& text) {
    std::vector<Entry> rx;
    for (const Entry& e : r)
        if (e.kind == 'R') rx.push_back(e);
    std::string all;
    for (const Entry& e : rx)
        all += e.text;
    size_t at = all.find(text);
    std::vector<long long> gaps;
    if (at == std::string::npos) {
        ADD_FAILURE() << "not received: " << text;
        return gaps;
    }
    for (size_t i = at + 1; i < at + text.size(); ++i)
        gaps.push_back(rx[i].us - rx[i - 1].us);
    return gaps;
}

// The bytes of a command come the character delay apart. The modem stamps a byte when it reads
// it, so one read late shortens the next gap: the span of the whole command is what is sure.
void ExpectGaps(const std::vector<long long>& gaps, long long minMs, const char* what) {
    long long sum = 0;
    for (long long g : gaps) {
        EXPECT_LT(g, minMs * 1000 + 250000) << what;
        sum += g;
    }
    EXPECT_GE(sum, static_cast<long long>(gaps.size()) * minMs * 1000 - 30000) << what;
}

// The tick of the first trace line of the port that ends with what.
long long TraceTick(const std::string& trace, const std::string& what) {
    size_t end = trace.find(" COM2 " + what + "\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "not traced: " << what;
        return 0;
    }
    size_t start = trace.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return std::stoll(trace.substr(start, end - start));
}

TEST_F(ModemTest, FullConversationWithTheDefaultTimes) {
    // The network echoes what it gets on line, as a PAD does.
    StartModem({"guard=900", "online.echo=1", "password.echo=1"});
    yModemSettings modem(1000, 0);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(modem.DialUp(), 1);
    DWORD spent = GetTickCount() - t0;
    StopModem();

    std::vector<Entry> r = Record();
    EXPECT_EQ(Received(r), kInit + std::string(kDial) + kServer);
    std::vector<std::string> ev = Events(r);
    std::vector<std::string> want = {"DTR 0",
                                     "DTR 1",
                                     "command AT&FM1L1",
                                     "init answered",
                                     "dial T9*70555-1234",
                                     "dial answered",
                                     "network answered",
                                     "gateway answered",
                                     "host ok",
                                     "host answered",
                                     "password ok",
                                     "password answered",
                                     "user BETA",
                                     "user answered",
                                     "ppp",
                                     "ppp silent",
                                     "end"};
    EXPECT_EQ(ev, want);
    // The echoes came back with the replies; the secrets among them are masked in the record.
    std::string sent = kittest::ModemSent(r);
    for (const char* echo : {"@D\r\r\n", "C VELTRIN,********\r", "*******\r", "BETA\r"})
        EXPECT_NE(sent.find(echo), std::string::npos) << echo;

    // DTR low for 150 ms (by the port's own clock) before the init string.
    std::string trace = Get(Dir() / "comtrace");
    long long dtrLow = TraceTick(trace, "DTR 1") - TraceTick(trace, "DTR 0");
    EXPECT_GE(dtrLow, 150);
    EXPECT_LT(dtrLow, 400);
    // Character delays of each step.
    ExpectGaps(Gaps(r, kDial), 10, "PhoneDelay");
    ExpectGaps(Gaps(r, "@D\r"), 50, "NetworkDelay");
    ExpectGaps(Gaps(r, "C VELTRIN,"), 1, "GatewayDelay");
    ExpectGaps(Gaps(r, "BETA\r"), 30, "ServerDelay");
    ExpectGaps(Gaps(r, "set port PPP enable\r"), 10, "XServerDelay");
    // Pauses between a reply and the next command.
    struct Pause {
        const char* sent; // hex-decoded start of the reply piece
        const char* next; // first byte of the next command
        long long ms;
    } pauses[] = {{"\r\nOK", "A", 500},
                  {"\r\nCONNECT", "@", 500},
                  {"\r\n\r\nTERMINAL=", "\r", 500},
                  {"\r\n@", "C", 200},
                  {"\r\nVELTRIN CONNECTED", "*", 200},
                  {"\r\nEnter username>", "B", 2000},
                  {"\r\nLocal> ", "s", 2000}};
    for (const Pause& p : pauses) {
        long long sent = At(r, 'S', p.sent);
        size_t from = 0;
        while (from < r.size() && r[from].us < sent)
            ++from;
        long long next = At(r, 'R', p.next, from);
        EXPECT_GE(next - sent, p.ms * 1000) << p.sent;
        EXPECT_LT(next - sent, p.ms * 1000 + 400000) << p.sent;
    }
    // The script holds the line for XServerPause after the PPP command, then lets go of the
    // port with DTR still up.
    EXPECT_GE(spent, 7000u);
    EXPECT_LT(spent, 15000u);
    trace = Get(Dir() / "comtrace");
    EXPECT_EQ(trace.substr(trace.size() - 12), " COM2 close\n") << trace;
    EXPECT_EQ(trace.find("DTR 0"), trace.rfind("DTR 0")) << "no hang-up: " << trace;
    EXPECT_EQ(CloseComm(1), -1) << "the port is closed";
    ExpectNoSecrets();
}

struct Failure {
    const char* name;
    std::vector<std::string> scenario;
    const char* received; // what the modem hears after the init string
    bool hangUp;          // the escape and ATH0 follow
    const char* lastEvent;
    unsigned minMs; // the run lasts at least this long
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

class DialFailures : public ModemTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(DialFailures, EndWithTheLineDownAndThePortClosed) {
    const Failure& f = GetParam();
    QuickTimes();
    std::vector<std::string> scenario = f.scenario;
    scenario.push_back("guard=100");
    StartModem(scenario);
    yModemSettings modem(1000, 0);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(modem.DialUp(), -1);
    DWORD spent = GetTickCount() - t0;
    StopModem();
    std::vector<Entry> r = Record();
    std::string rx = Received(r);
    std::string expected = std::string(kInit) + f.received;
    if (f.hangUp) expected += "+++ATH0\r";
    EXPECT_EQ(rx, expected);
    std::vector<std::string> ev = Events(r);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2], f.lastEvent);
    for (const std::string& e : ev)
        EXPECT_NE(e.rfind("bad command", 0), 0u) << "the modem refused a command: " << e;
    EXPECT_GE(spent, f.minMs);
    EXPECT_LT(spent, f.minMs + 3000);
    EXPECT_EQ(CloseComm(1), -1) << "the port is closed";
    std::string log = LogText();
    EXPECT_NE(log.find("dial-up: start"), std::string::npos);
    ExpectNoSecrets();
}

// Time-outs are 400 ms, pauses 0 and the escape's guard time 150 ms (QuickTimes).
INSTANTIATE_TEST_SUITE_P(
    EachStep, DialFailures,
    ::testing::Values(
        Failure{"InitSilent", {"init.reply=silence"}, "", false, "init silent", 400},
        Failure{"InitError", {"init.reply=ERROR"}, "", false, "init answered", 400},
        Failure{"Busy", {"dial.reply=BUSY"}, kDial, false, "dial answered", 0},
        Failure{"Voice", {"dial.reply=VOICE"}, kDial, false, "dial answered", 0},
        Failure{"NoCarrier", {"dial.reply=NO CARRIER"}, kDial, false, "dial answered", 0},
        Failure{"NoDialtone", {"dial.reply=NO DIALTONE"}, kDial, false, "dial answered", 0},
        Failure{"NoAnswer", {"dial.reply=NO ANSWER"}, kDial, false, "dial answered", 400},
        Failure{"Ring", {"dial.reply=RING"}, kDial, false, "dial answered", 400},
        Failure{"DialSilent", {"dial.reply=silence"}, kDial, false, "dial silent", 400},
        Failure{"NetworkSilent",
                {"network.reply=silence"},
                "ATDT9*70555-1234\r@D\r",
                true,
                "hangup answered",
                400 + 150 * 2},
        Failure{"GatewaySilent",
                {"gateway.reply=silence"},
                "ATDT9*70555-1234\r@D\r\r",
                true,
                "hangup answered",
                400 + 150 * 2},
        Failure{"HostRefused",
                {"access=WRONGONE"},
                "ATDT9*70555-1234\r@D\r\rC VELTRIN,********\r",
                true,
                "hangup answered",
                400 + 150 * 2},
        Failure{"PasswordSilent",
                {"password.reply=silence"},
                "ATDT9*70555-1234\r@D\r\rC VELTRIN,********\r*******\r",
                true,
                "hangup answered",
                400 + 150 * 2},
        Failure{"ServerSilent",
                {"user.reply=silence"},
                "ATDT9*70555-1234\r@D\r\rC VELTRIN,********\r*******\rBETA\r",
                true,
                "hangup answered",
                400 + 150 * 2}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

TEST_F(ModemTest, SlowSplitAndNoisyRepliesStillMatch) {
    QuickTimes();
    Profile("COMM", "InitializeTimeout", "3000");
    Profile("COMM", "PhoneTimeout", "3000");
    Profile("COMM", "NetworkTimeout", "3000");
    StartModem({"init.gap=15", "init.delay=100", "dial.split=3", "dial.pause=40",
                "dial.noise=\\x7f\\x00~}RING\\r\\n", "network.noise=" + std::string(300, '#'),
                "gateway.split=1", "gateway.pause=30", "host.delay=300"});
    yModemSettings modem(1000, 0);
    EXPECT_EQ(modem.DialUp(), 1);
    StopModem();
    std::vector<std::string> ev = Events(Record());
    EXPECT_EQ(ev[ev.size() - 2], "ppp silent");
    ExpectNoSecrets();
}

// The modem answers during the delay after the init string's CR: the OK must still be seen.
TEST_F(ModemTest, InitDelaysAtOrAboveTheModemsLatencyKeepItsOk) {
    QuickTimes();
    // The library's own default init string, with the speaker command of Speaker 1.
    Put(Dir() / "MODEMS.DB",
        "[Modems]\r\nHayes Compatible=Hayes\r\n[Hayes]\r\nInit=ATS0=0Q0V1&C1&D2&Q0&K4\r\n");
    for (const char* delay : {"0", "10", "30", "50"}) {
        SCOPED_TRACE(delay);
        Profile("COMM", "InitializeDelay", delay);
        fs::remove(Dir() / "COM2");
        StartModem({});
        yModemSettings modem(1000, 0);
        EXPECT_EQ(modem.DialUp(), 1);
        StopModem();
        std::vector<std::string> ev = Events(Record());
        ASSERT_GE(ev.size(), 4u);
        EXPECT_EQ(ev[2], "command ATS0=0Q0V1&C1&D2&Q0&K4M1L1");
        EXPECT_EQ(ev[ev.size() - 2], "ppp silent");
    }
}

TEST_F(ModemTest, TheScriptRunsAgainAfterAFailure) {
    QuickTimes();
    StartModem({"network.reply=silence", "guard=100"});
    yModemSettings modem(1000, 0);
    EXPECT_EQ(modem.DialUp(), -1);
    EXPECT_EQ(modem.DialUp(), -1);
    StopModem();
    std::string rx = Received(Record());
    std::string once = std::string(kInit) + kDial + "@D\r+++ATH0\r";
    EXPECT_EQ(rx, once + once);
}

} // namespace
