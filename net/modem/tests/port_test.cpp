// The modem port against a pseudo-terminal the test plays itself, mostly on the frozen clock.
#include <gtest/gtest.h>

#include <string>

#include "core/dialup/commset.h"
#include "framework/inifile.h"
#include "modem_fixture.h"
#include "net/modem/modemsettings.h"

namespace {

using modemtest::ModemTest;

// In dial mode the results are tried in a fixed order, not in the order they arrive: "BUSY
// CONNECT" gives 1 although BUSY stands first, and "NO CARRIER VOICE" gives kVoice. RING, ERROR
// and NO ANSWER match nothing there. Case counts, so "connect" and "ok" give 0.
TEST(Replies, SearchOrderAndModes) {
    using M = yModemSettings;
    struct Case {
        const char* text;
        const char* expected;
        int16_t mode;
        // 1 means a match, 0 nothing found and -2 the abort text "?"; dial failures have constants
        // of their own. The expected text wins over the abort, so "? Local>" gives 1, and an
        // unknown mode such as 7 gives 0 even when the text is there.
        int16_t result;
    } cases[] = {
        {"\r\nCONNECT\r\n", "", M::kDialResult, 1},
        {"\r\nCONNECT 9600/ARQ\r\n", "", M::kDialResult, 1},
        {"\r\nBUSY\r\n", "", M::kDialResult, M::kBusy},
        {"\r\nVOICE\r\n", "", M::kDialResult, M::kVoice},
        {"\r\nNO CARRIER\r\n", "", M::kDialResult, M::kNoCarrier},
        {"\r\nNO DIALTONE\r\n", "", M::kDialResult, M::kNoDialtone},
        {"BUSY CONNECT", "", M::kDialResult, 1},
        {"NO CARRIER VOICE", "", M::kDialResult, M::kVoice},
        {"RING\r\nERROR\r\nNO ANSWER\r\n", "", M::kDialResult, 0},
        {"connect", "", M::kDialResult, 0},
        {"\r\nOK\r\n", "OK", M::kExpected, 1},
        {"\r\nok\r\n", "OK", M::kExpected, 0},
        {"set port", "cal>", M::kExpectedOrAbort, 0},
        {"What?", "cal>", M::kExpectedOrAbort, -2},
        {"? Local>", "cal>", M::kExpectedOrAbort, 1},
        {"OK", "OK", 7, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchReply(c.text, c.expected, c.mode), c.result) << c.text << " " << c.mode;
    EXPECT_EQ(yModemSettings::MatchOrAbort(cStr32("x?"), cStr32("@")), -2);
}

// Each row is checked twice: in the DCB the port reports and on the device below it. Values that
// cannot be used fall back instead of failing the open: Baud=115200 ends as 9600 and StopBits=5 as
// one stop bit. Parity and flow control go by a single letter, so "EVEN" and "hardware" leave both
// off.
TEST_F(ModemTest, OpenPortAppliesSocketIni) {
    OwnPort();
    struct Case {
        const char* slip; // [SLIP] lines after COM=2
        UINT baud;
        BYTE size, parity, stop;
        int flow; // 0 none, 1 XON/XOFF, 2 RTS/CTS
    } cases[] = {
        {"", 19200, 8, NOPARITY, ONESTOPBIT, 0}, // Speed of the set
        {"Baud=2400\r\nParity=e\r\n", 2400, 8, EVENPARITY, ONESTOPBIT, 0},
        {"Baud=9600\r\nParity=EVEN\r\n", 9600, 8, NOPARITY, ONESTOPBIT, 0},
        {"Baud=9600\r\nParity=O\r\nDataBits=7\r\nStopBits=2\r\n", 9600, 7, ODDPARITY, TWOSTOPBITS,
         0},
        {"Baud=38400\r\nFlowControl=x\r\n", 38400, 8, NOPARITY, ONESTOPBIT, 1},
        {"Baud=57600\r\nFlowControl=h\r\n", 57600, 8, NOPARITY, ONESTOPBIT, 2},
        {"Baud=115200\r\nFlowControl=hardware\r\n", 9600, 8, NOPARITY, ONESTOPBIT, 0},
        {"Baud=9600\r\nStopBits=3\r\n", 9600, 8, NOPARITY, TWOSTOPBITS, 0},
        {"Baud=9600\r\nStopBits=5\r\n", 9600, 8, NOPARITY, ONESTOPBIT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slip);
        Put(Win("SOCKET.INI"), std::string("[SLIP]\r\nCOM=2\r\n") + c.slip);
        yModemSettings modem(1000, 0);
        ASSERT_EQ(modem.OpenPort(256, 128), 1);
        DCB d{};
        ASSERT_EQ(GetCommState(1, &d), 0);
        // Port ids count from 0, so COM=2 is id 1, the number passed to GetCommState above.
        EXPECT_EQ(d.Id, 1);
        EXPECT_EQ(d.BaudRate, c.baud);
        EXPECT_EQ(d.ByteSize, c.size);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stop);
        EXPECT_EQ(d.fOutX && d.fInX, c.flow == 1);
        EXPECT_EQ(d.fOutxCtsFlow && d.fRtsflow, c.flow == 2);
        EXPECT_EQ(d.CtsTimeout, c.flow == 2 ? 30 : 0);
        if (c.flow == 1) {
            EXPECT_EQ(d.XonChar, 0x11);
            EXPECT_EQ(d.XoffChar, 0x13);
            EXPECT_EQ(d.XonLim, 100);
            EXPECT_EQ(d.XoffLim, 100);
        }
        // A pseudo-terminal keeps 8 data bits and no parity; the rest reaches the device.
        kittest::Pty::Settings t = PortSettings();
        EXPECT_EQ(t.speed, c.baud);
        EXPECT_EQ(t.twoStopBits, c.stop == TWOSTOPBITS);
        EXPECT_EQ(t.xonXoff, c.flow == 1);
        EXPECT_EQ(t.rtsCts, c.flow == 2);
        EXPECT_TRUE(t.local);
        EXPECT_FALSE(t.hangUpOnClose);
        EXPECT_TRUE(t.raw);
        // The next row opens the same COM2 with a modem of its own, so the port has to be free by
        // then.
        modem.ClosePort();
    }
    // Read once after the loop, so it holds what all the rows logged. That no "refused its
    // settings" is among it shows that even the rows with unusable values ended in a state the
    // port took.
    std::string log = LogText();
    EXPECT_NE(log.find("baud rate \"115200\" is not used"), std::string::npos) << log;
    EXPECT_NE(log.find("StopBits=5 is not used"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused its settings"), std::string::npos) << log;
}

// The flow-control rows change only their own fields of the state the port had.
TEST_F(ModemTest, ConfigurePortKeepsOrClearsTheFieldsOfEachFlowControl) {
    OwnPort();
    // The values expected after the second ConfigurePort. XON/XOFF keeps both time-outs (77 and
    // 500) and sets the XON character; RTS/CTS sets the CTS time-out to 30 and clears the DSR one;
    // no flow control clears both. Without XON/XOFF the character stays 0x21.
    struct Case {
        const char* flow;
        UINT ctsTimeout, dsrTimeout;
        char xon;
    } cases[] = {
        {"FlowControl=X\r\n", 77, 500, 0x11},
        {"FlowControl=H\r\n", 30, 0, 0x21},
        {"", 0, 0, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow);
        Put(Win("SOCKET.INI"), std::string("[SLIP]\r\nCOM=2\r\n") + c.flow);
        yModemSettings modem(1000, 0);
        ASSERT_EQ(modem.OpenPort(256, 128), 1);
        // The state another program left: DSR handshake on, odd time-outs and characters.
        DCB& d = const_cast<DCB&>(modem.Dcb());
        // OpenPort has configured the port once already, so the odd values go straight into the
        // modem's own DCB and ConfigurePort runs again on top of them. The checks below read the
        // port's state and not this DCB, so they also show that the result was applied.
        d.CtsTimeout = 77;
        d.DsrTimeout = 500;
        d.fOutxDsrFlow = d.fDtrflow = 1;
        d.XonChar = 0x21;
        cIniFile profile(StackProfilePath().c_str());
        modem.ConfigurePort(profile);
        DCB got{};
        ASSERT_EQ(GetCommState(1, &got), 0);
        EXPECT_EQ(got.CtsTimeout, c.ctsTimeout);
        EXPECT_EQ(got.DsrTimeout, c.dsrTimeout);
        EXPECT_EQ(got.fOutxDsrFlow, 0u);
        EXPECT_EQ(got.fDtrflow, 0u);
        EXPECT_EQ(got.XonChar, c.xon);
        modem.ClosePort();
    }
}

// Each failure has its own code: -1 when SOCKET.INI names no port, IE_BADID for a port without a
// device and IE_HARDWARE for one whose device cannot be opened. One modem object goes through all
// of them, so a failed open must leave it fit for another try.
TEST_F(ModemTest, OpenPortFailures) {
    OwnPort();
    yModemSettings modem(1000, 0);
    Put(Win("SOCKET.INI"), "[SLIP]\r\nBaud=9600\r\n");
    EXPECT_EQ(modem.OpenPort(256, 128), -1);
    Put(Win("SOCKET.INI"), "[SLIP]\r\nCOM=3\r\n");
    EXPECT_EQ(modem.OpenPort(256, 128), IE_BADID); // COM3 has no device
    // WIN16_COM4 gives COM4 a device path, which is what sets this case apart from COM3 above.
    setenv("WIN16_COM4", (Dir() / "nothing").c_str(), 1);
    Put(Win("SOCKET.INI"), "[SLIP]\r\nCOM=4\r\n");
    EXPECT_EQ(modem.OpenPort(256, 128), IE_HARDWARE);
    unsetenv("WIN16_COM4");
    // SOCKET.INI still names COM4, which has lost its device again, so the dial-up stops at the
    // open and nothing reaches the test's port.
    EXPECT_EQ(modem.DialUp(), -1);
    EXPECT_TRUE(FromPort().empty());
}

// On the frozen clock time moves only by the waits of the code under test and by the test's own
// advances. Elapsed times can therefore be compared exactly, and waits of days end at once.
TEST_F(ModemTest, WaitsOnTheFrozenClock) {
    OwnPort();
    yModemSettings modem(5000, 0);
    ASSERT_EQ(modem.OpenPort(256, 128), 1);
    Win16FreezeClock(true);

    // A reply after more text than the window holds is still found.
    ToPort(std::string(600, '.') + "\r\nOK\r\n");
    DWORD t0 = GetTickCount();
    EXPECT_EQ(modem.WaitFor(cStr32("OK"), yModemSettings::kExpected), 1);
    // The reply was waiting already, so finding it costs no time. The 5000 ms checked after the
    // RING can for that reason be counted from the same t0.
    EXPECT_EQ(GetTickCount(), t0);

    ToPort("\r\nRING\r\n");
    EXPECT_EQ(modem.WaitFor(cStr32(""), yModemSettings::kDialResult), -1);
    EXPECT_EQ(GetTickCount() - t0, 5000u) << "RING waits out the time-out";

    // An echo alone keeps a text-or-abort wait going; a "?" ends it.
    ToPort("set port PPP enable\r");
    EXPECT_EQ(modem.WaitFor(cStr32("cal>"), yModemSettings::kExpectedOrAbort), -1);
    ToPort("set port PPP enable\r?");
    EXPECT_EQ(modem.WaitFor(cStr32("cal>"), yModemSettings::kExpectedOrAbort), -2);
    t0 = GetTickCount();

    modem.SetResponseTimeout(0);
    ToPort("\r\nOK\r\n");
    EXPECT_EQ(modem.WaitFor(cStr32("OK"), yModemSettings::kExpected), -1) << "0 fails at once";
    // Drops what is left of the OK, so that the polls further down start on an empty queue.
    FlushComm(1, COMM_RECEIVE_QUEUE);

    DWORD t1 = GetTickCount();
    // Four characters at 7 ms each make the 28 ms checked below. The return value counts the
    // characters written, and the delay stays set in the modem.
    EXPECT_EQ(modem.WriteSlowly(cStr32("ATZ\r"), 7), 4);
    EXPECT_EQ(modem.CharDelay(), 7u);
    EXPECT_EQ(GetTickCount() - t1, 28u);
    EXPECT_EQ(modem.WriteString(cStr32("AT\r")), 3);
    EXPECT_EQ(FromPort(), "ATZ\rAT\r");

    // The caller's string gathers the text from poll to poll: "Lo" and then "cal> ?" make "Local>
    // ?", in which "cal>" is found although it came in with the second piece only. The expected
    // text again wins over the "?".
    cStr255 acc;
    EXPECT_EQ(modem.PollResponse(cStr32("cal>"), acc, nullptr, 2), -1) << "nothing waits";
    ToPort("Lo");
    EXPECT_EQ(modem.PollResponse(cStr32("cal>"), acc, nullptr, 2), -1);
    ToPort("cal> ?");
    EXPECT_EQ(modem.PollResponse(cStr32("cal>"), acc, nullptr, 2), 1);
    EXPECT_STREQ(acc.Text(), "Local> ?");
    // The abort text alone ends no poll: it gives -1 as nothing found does.
    cStr255 asked;
    // A fresh string is needed here, as acc still holds the "cal>" found before and would match
    // again.
    ToPort("What?");
    EXPECT_EQ(modem.PollResponse(cStr32("cal>"), asked, nullptr, 2), -1);
    ToPort("BUSY");
    EXPECT_EQ(modem.PollResponse(cStr32(""), acc, nullptr, 1), -2);

    // A wait across the wrap of the tick count lasts its time-out, no more and no less.
    Win16AdvanceClock(0xFFFFFFFFu - GetTickCount() - 1000u);
    modem.SetResponseTimeout(5000);
    DWORD t2 = GetTickCount();
    EXPECT_EQ(modem.WaitFor(cStr32("OK"), yModemSettings::kExpected), -1);
    EXPECT_EQ(GetTickCount() - t2, 5000u);
    EXPECT_LT(GetTickCount(), t2) << "the wait crossed the wrap";
    DWORD t3 = GetTickCount();
    modem.Delay(300);
    EXPECT_EQ(GetTickCount() - t3, 300u);
    // Waits longer than half the tick count's range last their whole length too.
    t3 = GetTickCount();
    // As a signed number this length is negative, so a wait that compared signed differences would
    // end at once.
    modem.Delay(0x80000001u);
    EXPECT_EQ(GetTickCount() - t3, 0x80000001u);
    // The longest time-out there is, one tick short of a full turn of the count: the wait ends at
    // t3 - 1.
    modem.SetResponseTimeout(0xFFFFFFFFu);
    t3 = GetTickCount();
    EXPECT_EQ(modem.WaitFor(cStr32("OK"), yModemSettings::kExpected), -1);
    EXPECT_EQ(GetTickCount() - t3, 0xFFFFFFFFu);
}

TEST_F(ModemTest, ResetModemWithoutAnAnswerDropsDtr) {
    OwnPort();
    // The 1000 is the modem's own response time-out. The reset waits for its answer with 2000 ms
    // of its own, as the sum below shows.
    yModemSettings modem(1000, 0);
    ASSERT_EQ(modem.OpenPort(256, 128), 1);
    Win16FreezeClock(true);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(modem.ResetModem(), -1);
    // Two guard times, three characters 2 ms apart, the 2-s time-out and the 150-ms DTR drop.
    EXPECT_EQ(GetTickCount() - t0, 1000u + 6u + 1000u + 2000u + 150u);
    // Without an answer to the escape no ATH0 is sent; the line is dropped by DTR alone, which
    // goes low and comes up again.
    EXPECT_EQ(FromPort(), "+++");
    EXPECT_EQ(Get(Dir() / "lines"), "DTR 0\nDTR 1\n");
}

TEST_F(ModemTest, ResetModemHangsUpWhenTheModemAnswers) {
    OwnPort();
    yModemSettings modem(1000, 0);
    ASSERT_EQ(modem.OpenPort(256, 128), 1);
    Win16FreezeClock(true);
    ToPort("\r\nOK\r\n"); // taken as the answer to the escape
    DWORD t0 = GetTickCount();
    // The answer to ATH0 is not there: the hang-up fails after its own time-out.
    EXPECT_EQ(modem.ResetModem(), -1);
    // The OK is found at once and adds nothing. The five characters of "ATH0\r" at 50 ms each add
    // 250 ms, then come the 2000 ms without an answer and the closing 150 ms, 4406 ms in all.
    EXPECT_EQ(GetTickCount() - t0, 1000u + 6u + 1000u + 5u * 50u + 2000u + 150u);
    EXPECT_EQ(FromPort(), "+++ATH0\r");
}

// Nothing answers on the port here, yet each step returns 1: the steps send their command and set
// the time-out for the wait that follows, but do not wait for the reply themselves.
TEST_F(ModemTest, CommandsOfTheSteps) {
    OwnPort();
    // Above 32767, so a time-out read as a signed 16-bit number would not come out as 60000.
    Profile("COMM", "PhoneTimeout", "60000");
    Profile("COMM", "NetworkTimeout", "0");
    Profile("COMM", "PhoneDelay", "0");
    struct Case {
        const char* set; // lines of the set's section
        const char* init;
        // The dial string is the outside line, the call-waiting code and the number put together
        // and cut at the first blank. "555-1234 NORTH" loses its NORTH, and with "8 x" as the
        // outside line only "ATDT8" is left.
        const char* dial;
    } cases[] = {
        {"", "AT&FM1L1\r", "ATDT9*70555-1234\r"},
        {"Speaker=0\r\nDialType=0\r\n", "AT&FM0\r", "ATDP9*70555-1234\r"},
        {"Speaker=3\r\nUseOutsideLine=0\r\nDisableCallWaiting=0\r\n", "AT&FM1L3\r",
         "ATDT555-1234\r"},
        {"Speaker=7\r\nOutsideLine=8 x\r\n", "AT&FM1L1\r", "ATDT8\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // The case's keys come first: the first of two equal keys counts.
        Put(Dir() / "SETTINGS.DB", std::string("[Sets]\r\nStandard=Std\r\n[Std]\r\n") + c.set +
                                       "PrimaryPhone=555-1234 NORTH\r\nDialType=1\r\n"
                                       "ModemType=Hayes Compatible\r\nOutsideLine=9\r\n"
                                       "CallWaiting=*70\r\n");
        yModemSettings modem(1000, 0);
        ASSERT_EQ(modem.OpenPort(256, 128), 1);
        // Frozen only after the open and released at the end of each round, so that every open
        // runs on the moving clock.
        Win16FreezeClock(true);
        EXPECT_EQ(modem.InitModem(), 1);
        EXPECT_EQ(modem.ResponseTimeout(), 10000u);
        EXPECT_EQ(modem.Pause(), 500u);
        EXPECT_EQ(modem.Dial(), 1);
        EXPECT_EQ(modem.ResponseTimeout(), 60000u) << "read as 32 bits";
        EXPECT_EQ(FromPort(), std::string(c.init) + c.dial);
        EXPECT_EQ(modem.NetworkStep(), 1);
        EXPECT_EQ(modem.ResponseTimeout(), 0u);
        EXPECT_EQ(modem.UserNameStep(), 1);
        EXPECT_EQ(FromPort(), "@D\rBETA\r");
        modem.ClosePort();
        Win16FreezeClock(false);
    }
    // The value 7 does not stop the step: it is logged, and the command carries the usual M1L1.
    EXPECT_NE(LogText().find("speaker setting 7 is out of range"), std::string::npos);
}

// What the port held before the init string (a stale OK) is not taken as its answer.
TEST_F(ModemTest, InitModemDropsWhatCameBeforeItsCommand) {
    OwnPort();
    Profile("COMM", "InitializeTimeout", "3000");
    yModemSettings modem(1000, 0);
    ASSERT_EQ(modem.OpenPort(256, 128), 1);
    Win16FreezeClock(true);
    ToPort("\r\nOK\r\n");
    EXPECT_EQ(modem.InitModem(), 1);
    EXPECT_EQ(FromPort(), "AT&FM1L1\r");
    // Had the stale OK stayed in the queue, the wait below would find it and give 1. With only
    // ERROR to read it runs into its time-out.
    ToPort("\r\nERROR\r\n");
    EXPECT_EQ(modem.WaitFor(cStr32("OK"), yModemSettings::kExpected), -1);
}

TEST_F(ModemTest, GatewayStepsNeedTheirSettings) {
    OwnPort();
    // A null value takes the key out of the profile, which the steps below must notice before they
    // send anything.
    Profile("X25", "AccessCode", nullptr);
    Profile("X25", "Password", nullptr);
    Profile("SECURITY", "USER", "alice");
    yModemSettings modem(1000, 0);
    ASSERT_EQ(modem.OpenPort(256, 128), 1);
    EXPECT_EQ(modem.HostConnectStep(), -1);
    EXPECT_EQ(modem.GatewayPasswordStep(), -1);
    EXPECT_EQ(modem.ResponseTimeout(), 1000u) << "a failed step changes nothing";
    EXPECT_EQ(modem.UserNameStep(), 1);
    // Only the user name went out, so neither failed step wrote to the port.
    EXPECT_EQ(FromPort(), "alice\r");
    std::string log = LogText();
    EXPECT_NE(log.find("[X25] Host or AccessCode is not set"), std::string::npos) << log;
    EXPECT_NE(log.find("[X25] Password is not set"), std::string::npos) << log;
    modem.ClosePort();
    EXPECT_EQ(modem.WriteSlowly(cStr32("AT\r"), 0), 0) << "a closed port writes nothing";
}

} // namespace
