// The comm subsystem object: the server's settings, addresses, and the ways the second stack
// starts (its own dial-up, the dialled flag, the DOS memory probe, the client's dial procedure).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/module/registry.h"
#include "net_fixture.h"
#include "win16/kernel.h"
#include "win16/module.h"
#include "testing/support/transcript.h"

namespace {

using nettest::LoopFixtureT;

class Owner : public yCommOwner {
public:
    void OnStackStartFailed(int16_t) override { ++startFailed; }
    void OnLoginReply(uint16_t) override {}
    void OnSessionClosed() override {}
    yCommMonitor* Monitor() override { return nullptr; }
    int startFailed = 0;
};

int g_dials = 0;
int16_t g_dialResult = 0;
int16_t Dial() {
    ++g_dials;
    return g_dialResult;
}

// One process per test (as CTest runs them): the Windows directory, the box transcript and the
// stack's trace are set before anything reads them.
class CommSubsystem : public LoopFixtureT<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        setenv("WIN16_WINDIR", windows_.Host().c_str(), 1);
        setenv("WIN16_TRANSCRIPT", windows_.Host("boxes.jsonl").c_str(), 1);
        setenv("WIN16_PRESENTER", "headless", 1);
        setenv("WIN16_SOCKET_TRACE", windows_.Host("socket.trace").c_str(), 1);
        LoopFixtureT::SetUp();
        SetInstance(Win16ProgramInstance()); // the boxes' texts are the program's resources
    }
    void TearDown() override {
        delete css;
        css = nullptr;
        SetCommSubsystem(nullptr);
        LoopFixtureT::TearDown();
        delete profile_;
    }

    // A fresh profile for the next yCSS: [COMM] with the stack of the parameter and lines.
    void Profile(const std::string& lines, bool winsock) {
        std::string name = "vl1-" + std::to_string(++profiles_) + ".ini";
        dir_.Write(name, std::string("[COMM]\r\nUseWinsock=") + (winsock ? "1" : "0") + "\r\n" +
                             lines);
        cIniFile* next = new cIniFile(dir_.Dos(name).c_str());
        SetIniFile(next);
        delete profile_;
        profile_ = next;
    }
    void Make(const std::string& lines, bool winsock) {
        delete css;
        Profile(lines, winsock);
        css = new yCSS(&owner);
        SetCommSubsystem(css);
    }
    void SocketIni(const std::string& text) {
        std::filesystem::remove(windows_.Host("SOCKET.INI"));
        if (!text.empty()) windows_.Write("SOCKET.INI", text);
    }
    // Message ids of the boxes shown since the last call.
    std::vector<int> Boxes() {
        std::vector<int> ids;
        for (auto& b : kittest::ReadTranscript(windows_.Host("boxes.jsonl"))) {
            std::string text = b["text"].get<std::string>();
            size_t open = text.rfind('(');
            ids.push_back(open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 1));
        }
        std::filesystem::remove(windows_.Host("boxes.jsonl"));
        return ids;
    }
    std::string Trace() {
        std::string t = windows_.Read("socket.trace");
        std::filesystem::remove(windows_.Host("socket.trace"));
        return t;
    }

    kittest::TempDir windows_{"windir"};
    cIniFile* profile_ = nullptr;
    int profiles_ = 0;
    Owner owner;
    yCSS* css = nullptr;
};

TEST_P(CommSubsystem, ServerSettings) {
    struct Case {
        const char* lines;
        bool starts;
        uint16_t port;
        const char* portText;
        const char* hostText;
    } cases[] = {
        {"", true, 1025, "1025", "127.0.0.1"},
        {"PORT=65535\r\nHOST=127.0.0.1\r\n", true, 65535, "65535", "127.0.0.1"},
        {"PORT=1200\r\nHOST=127.0.0.9\r\n", true, 1200, "1200", "127.0.0.9"},
        {"PORT=0\r\n", false, 0, "", ""},
        {"PORT=70000\r\n", false, 0, "", ""},
        {"PORT=-1\r\n", false, 0, "", ""},
        {"PORT=1025x\r\n", false, 0, "", ""},
        {"PORT=40000\r\n", true, 40000, "40000", "127.0.0.1"},
        {"HOST=server\r\n", false, 0, "", ""},
        {"HOST=255.255.255.255\r\n", false, 0, "", ""},
        {"HOST=0.0.0.0\r\n", false, 0, "", ""},
    };
    SocketIni("[SLIP]\r\ndialupscript=SPRINT\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Make(c.lines, GetParam());
        owner.startFailed = 0;
        css->Connect("ab", "xyz");
        EXPECT_EQ(owner.startFailed, c.starts ? 0 : 1);
        EXPECT_EQ(css->ConnectStarted(), c.starts ? 1 : 0);
        EXPECT_EQ(css->SessionListener() != nullptr, c.starts);
        EXPECT_EQ(Boxes(), c.starts ? std::vector<int>{} : std::vector<int>{13287});
        if (c.starts) {
            EXPECT_EQ(css->Port(), c.port);
            EXPECT_STREQ(css->PortText().Text(), c.portText);
            EXPECT_STREQ(css->HostText().Text(), c.hostText);
            EXPECT_STREQ(css->UserName(), "ab");
            css->Disconnect();
            Pump(100);
            EXPECT_EQ(css->StopStack(), 0);
        } else {
            EXPECT_EQ(css->StackStarted(), 0) << "nothing is started for a server not set";
            EXPECT_STREQ(css->Password(), "") << "wiped";
        }
    }
}

TEST_P(CommSubsystem, NamesAndPasswordsAreBounded) {
    Make("", GetParam());
    SocketIni("[SLIP]\r\ndialupscript=SPRINT\r\n");
    std::string longer(40, 'p');
    css->Connect(longer.c_str(), longer.c_str());
    EXPECT_EQ(std::string(css->UserName()), std::string(31, 'p'));
    EXPECT_EQ(std::string(css->Password()), std::string(31, 'p'));
    css->Disconnect();
    Pump(100);
}

TEST_P(CommSubsystem, AddressesConvertAndFormat) {
    Make("", GetParam());
    struct Case {
        const char* text;
        uint8_t bytes[4];
        bool valid;
    } cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}, true},
        {"10.0.0.5", {10, 0, 0, 5}, true},
        {"192.168.200.254", {192, 168, 200, 254}, true},
        {"255.255.255.255", {255, 255, 255, 255}, false},
        {"bogus", {255, 255, 255, 255}, false},
        {"1.2.3.400", {255, 255, 255, 255}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t a = css->ConvertAddress(c.text);
        uint8_t b[4];
        std::memcpy(b, &a, 4);
        EXPECT_EQ(std::memcmp(b, c.bytes, 4), 0);
        cStr255 text("old");
        yCSS::FormatAddress(a, text);
        if (c.valid) {
            EXPECT_STREQ(text.Text(), c.text);
        }
    }
}

TEST_P(CommSubsystem, ClientStateChangesOnlyFromRepliesRead) {
    Make("", GetParam());
    yClientState state;
    state.loginValue = 77;
    SetClientState(&state);
    // A status of the client's own (no call-back in time): a box, and the state is untouched.
    const uint8_t own[10] = {0, 0, 7, 0};
    css->ReportLoginReply(own, false);
    EXPECT_EQ(state.serverJulianDay, 0);
    EXPECT_EQ(state.loginValue, 77);
    // A reply read from the server: its time (1035597601 minutes) and login value.
    const uint8_t reply[10] = {0, 0, 5, 0, 0x21, 0xF7, 0xB9, 0x3D, 42, 0};
    css->ReportLoginReply(reply);
    EXPECT_EQ(state.serverYear, 1970);
    EXPECT_EQ(state.serverMonth, 1);
    EXPECT_EQ(state.serverDay, 2);
    EXPECT_EQ(state.serverMinuteOfDay, 0);
    EXPECT_EQ(state.loginValue, 42);
    SetClientState(nullptr);
    EXPECT_EQ(Boxes(), std::vector<int>{13297});
}

INSTANTIATE_TEST_SUITE_P(Stacks, CommSubsystem, ::testing::Bool(), nettest::StackParamName);

class SecondStack : public CommSubsystem {};

// The second stack's start: its own dial-up for the script "SPRINT" in any case; otherwise
// the dialled flag, the DOS memory probe and the client's dial procedure.
TEST_P(SecondStack, StartPaths) {
    enum Dialer { kNone, kConnects, kFails };
    struct Case {
        const char* name;
        const char* socketIni;
        const char* comm;
        Dialer dialer;
        bool holdDos; // all but 75 blocks of 256 bytes of DOS memory taken before the start
        int16_t status;
        int dials;
        std::vector<int> boxes;
        bool stackDials; // skt_setup and skt_slip_dialup called
    } cases[] = {
        {"sprint", "[SLIP]\r\ndialupscript=sprint\r\n", "", kConnects, false, 0, 0, {}, true},
        {"Sprint", "[SLIP]\r\ndialupscript=SpRiNt\r\n", "", kNone, false, 0, 0, {}, true},
        {"no key reads Empty", "", "", kConnects, false, 0, 1, {}, false},
        {"another script", "[SLIP]\r\ndialupscript=modem\r\n", "", kConnects, false, 0, 1, {}, false},
        {"dial fails", "", "", kFails, false, -1, 1, {}, false},
        {"no dial procedure", "", "", kNone, false, -1, 0, {}, false},
        {"low DOS memory", "", "", kConnects, true, -1, 0, {13291}, false},
        {"probe off", "", "DetectLowMemory=2\r\n", kConnects, true, 0, 1, {}, false},
        {"probe off at 0", "", "DetectLowMemory=0\r\n", kConnects, true, 0, 1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketIni(c.socketIni);
        Make(c.comm, false);
        Trace();
        // Memory held so that 75 blocks of 256 bytes fit, not 76.
        std::vector<DWORD> held;
        if (c.holdDos) {
            while (DWORD b = GlobalDosAlloc(256))
                held.push_back(b);
            for (int i = 0; i < 75 && !held.empty(); ++i) {
                GlobalDosFree(LOWORD(held.back()));
                held.pop_back();
            }
        }
        g_dials = 0;
        g_dialResult = c.dialer == kFails ? 1 : 0;
        css->SetDialProc(c.dialer == kNone ? nullptr : &Dial);
        EXPECT_EQ(css->StartStack(), c.status);
        EXPECT_EQ(g_dials, c.dials);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(css->StackStarted(), c.status == 0 ? 1 : 0);
        EXPECT_EQ(yCSS::Dialled(), c.dials == 1 && c.status == 0 ? 1 : 0);
        std::string trace = Trace();
        EXPECT_EQ(trace.find("skt_setup() =") != std::string::npos, c.stackDials) << trace;
        EXPECT_EQ(trace.find("skt_slip_dialup(0, 0, 0)") != std::string::npos, c.stackDials)
            << trace;
        if (c.holdDos) {
            // The probe gave back everything it took: the 75 blocks are there again.
            int again = 0;
            while (DWORD b = GlobalDosAlloc(256)) {
                held.push_back(b);
                ++again;
            }
            EXPECT_EQ(again, 75);
        }
        for (DWORD b : held)
            GlobalDosFree(LOWORD(b));
        css->StopStack();
        delete css; // hangs up: the dialled flag is cleared
        css = nullptr;
        EXPECT_EQ(yCSS::Dialled(), 0);
    }
}

// Without hang-up the line stays up: a later comm subsystem of the process starts without
// dialling again, and the one after a hang-up dials once more.
TEST_P(SecondStack, DialledFlagOutlivesAnObjectThatDoesNotHangUp) {
    SocketIni("");
    Make("HangupPhone=0\r\n", false);
    css->SetDialProc(&Dial);
    g_dials = 0;
    g_dialResult = 0;
    EXPECT_EQ(css->StartStack(), 0);
    EXPECT_EQ(css->StartStack(), 0) << "already started";
    EXPECT_EQ(g_dials, 1);
    EXPECT_EQ(css->StopStack(), 0);
    EXPECT_EQ(css->StopStack(), 0);
    EXPECT_EQ(Trace().find("skt_slip_hangup"), std::string::npos);
    delete css;
    css = nullptr;
    EXPECT_EQ(yCSS::Dialled(), 1);

    Make("", false);
    css->SetDialProc(&Dial);
    EXPECT_EQ(css->StartStack(), 0);
    EXPECT_EQ(g_dials, 1);
    EXPECT_EQ(css->StopStack(), 0);
    EXPECT_NE(Trace().find("skt_slip_hangup(0, 0, 0)"), std::string::npos);
    delete css;
    css = nullptr;
    EXPECT_EQ(yCSS::Dialled(), 0);

    Make("", false);
    css->SetDialProc(&Dial);
    EXPECT_EQ(css->StartStack(), 0);
    EXPECT_EQ(g_dials, 2);
}

INSTANTIATE_TEST_SUITE_P(Distinct, SecondStack, ::testing::Values(false),
                         nettest::StackParamName);

} // namespace
