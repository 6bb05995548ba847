// The comm subsystem object: the server's settings, addresses, the ways the second stack starts
// (its own dial-up, the dialled flag, the DOS memory probe, the client's dial procedure), and
// its session against a server played on POSIX sockets: failures inside the session's steps,
// application requests that cannot be written, and the object deleted while a session runs.
#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/module/registry.h"
#include "net/circuit/appcircuit.h"
#include "net/session/session.h"
#include "net_fixture.h"
#include "win16/kernel.h"
#include "win16/module.h"
#include "testing/support/transcript.h"

namespace {

using nettest::LoopFixtureT;
using nettest::Recorder;

class Owner : public yCommOwner, public yCommMonitor {
public:
    void OnStackStartFailed(int16_t) override { ++startFailed; }
    void OnLoginReply(uint16_t status) override {
        replies.push_back(status);
        if (onLogin) onLogin();
    }
    void OnSessionClosed() override { ++closed; }
    yCommMonitor* Monitor() override { return this; }
    void Notify(int16_t) override { ++notified; }
    int startFailed = 0;
    std::vector<uint16_t> replies;
    int closed = 0;
    int notified = 0;
    std::function<void()> onLogin;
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

    // The server's side: an announcement socket on a free port, then the session it calls
    // back on. Connects a comm subsystem to it with more [COMM] lines.
    void Connect(const std::string& lines) {
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len);
        SocketIni("[SLIP]\r\ndialupscript=SPRINT\r\n");
        Make("HOST=127.0.0.1\r\nPORT=" + std::to_string(ntohs(a.sin_port)) + "\r\n" + lines,
             GetParam());
        css->Connect("ab", "xyz");
        ASSERT_TRUE(css->SessionListener());
    }
    // The listener port of the first announcement, 0 when none came within ms.
    uint16_t Announcement(DWORD ms = 3000) {
        uint8_t d[16];
        ssize_t n = -1;
        RunUntil([&] { return (n = ::recv(udp_, d, sizeof d, MSG_DONTWAIT)) > 0; }, ms);
        return n == 10 ? static_cast<uint16_t>(d[8] | d[9] << 8) : 0;
    }
    // Calls back, takes the login and answers it with status.
    void LogIn(uint16_t status) {
        session_ = ConnectPeer(Announcement());
        ASSERT_GE(session_, 0);
        ASSERT_EQ(Collect(session_, 15).size(), 15u); // "ab" and "xyz"
        const char reply[10] = {0, 0, static_cast<char>(status), 0, 0, 0, 0, 0, 1, 0};
        SendAll(session_, Framed(std::string(reply, sizeof reply)));
        ASSERT_TRUE(RunUntil([&] { return !owner.replies.empty(); }));
    }
    // The client's end of the session, found by its peer: the host descriptor of the stack.
    int ClientEnd() const {
        sockaddr_in mine{};
        socklen_t len = sizeof mine;
        ::getsockname(session_, reinterpret_cast<sockaddr*>(&mine), &len);
        int found = -1;
        DIR* d = ::opendir("/proc/self/fd");
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            int fd = std::atoi(e->d_name);
            sockaddr_in peer{};
            len = sizeof peer;
            if (fd != session_ &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                peer.sin_family == AF_INET && peer.sin_port == mine.sin_port)
                found = fd;
        }
        if (d) ::closedir(d);
        return found;
    }
    // The peer saw the session end.
    bool SessionEnded() {
        return RunUntil([&] {
            char b[64];
            return ::recv(session_, b, sizeof b, MSG_DONTWAIT) == 0;
        });
    }
    int SlotsInUse() const {
        int n = 0;
        for (uint16_t i = 0; i < ySlotSet::kSlots; ++i)
            n += GetSlotSet()->StateOf(i) != ySlotSet::kFree;
        return n;
    }
    using LoopFixtureT::Delete;
    using LoopFixtureT::Make;
    // The comm subsystem goes as the clients let it go: out of the registry, then deleted.
    void DeleteCss() {
        SetCommSubsystem(nullptr);
        delete css;
        css = nullptr;
    }

    kittest::TempDir windows_{"windir"};
    cIniFile* profile_ = nullptr;
    int profiles_ = 0;
    Owner owner;
    yCSS* css = nullptr;
    int udp_ = -1;
    int session_ = -1;

    ~CommSubsystem() override {
        for (int fd : {udp_, session_})
            if (fd >= 0) ::close(fd);
    }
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

// A disconnect from inside a step of the session task, from the owner's handler of the login
// reply: the session closes once, and no wake-up reaches a slot already used.
TEST_P(CommSubsystem, DisconnectFromTheLoginReplyClosesTheSession) {
    for (uint16_t status : {0, 5}) {
        SCOPED_TRACE(status);
        Connect("");
        owner = Owner{};
        owner.onLogin = [this] { css->Disconnect(); };
        LogIn(status);
        ASSERT_TRUE(RunUntil([&] { return owner.closed == 1; }));
        EXPECT_TRUE(SessionEnded());
        Pump(50);
        EXPECT_EQ(owner.closed, 1);
        EXPECT_EQ(app_.exceptions, 0);
        EXPECT_EQ(Boxes(), std::vector<int>{});
        EXPECT_EQ(SlotsInUse(), 0);
        ::close(udp_);
        ::close(session_);
        udp_ = session_ = -1;
    }
}

// An announcement whose datagram circuit cannot open (its chores find no notification slot):
// the failure's box, and the session closes.
TEST_P(CommSubsystem, AnnouncementThatCannotOpenFailsTheSession) {
    // The listener's two chores, the session task and the announcement task get one each. One
    // slice runs every chore that is ready, so the datagram circuit's chores come before any
    // message that could free a slot for them.
    GetScheduler()->SetQuantum(100000);
    std::vector<uint16_t> held;
    while (SlotsInUse() < ySlotSet::kSlots - 4)
        held.push_back(GetSlotSet()->Reserve());
    Connect("");
    ASSERT_TRUE(RunUntil([&] { return owner.closed == 1; }));
    EXPECT_EQ(Announcement(100), 0) << "nothing was sent";
    EXPECT_EQ(Boxes(), std::vector<int>{13279});
    EXPECT_EQ(app_.exceptions, 0);
    EXPECT_TRUE(owner.replies.empty());
    for (uint16_t h : held)
        GetSlotSet()->Release(h);
    EXPECT_EQ(SlotsInUse(), 0);
}

// An application request that cannot be written: a write still waiting when the session
// closes, or one the stack fails. Either way the circuit's Open fails and the request task
// ends, its slot freed.
TEST_P(CommSubsystem, ApplicationRequestThatCannotBeWrittenFailsTheOpen) {
    enum Fault { kStalled, kRefused };
    for (Fault f : {kStalled, kRefused}) {
        SCOPED_TRACE(f == kStalled ? "the session closes under the waiting write" : "refused");
        Connect("");
        owner = Owner{};
        LogIn(0);
        int fd = ClientEnd();
        ASSERT_GE(fd, 0);
        if (f == kStalled) {
            // The peer reads nothing: fill what the connection can hold.
            std::string junk(65536, 'j');
            while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
        } else {
            ::shutdown(fd, SHUT_WR);
        }
        Recorder open;
        auto* app = Make<yCircuit>(7);
        app->Open(&open);
        if (f == kStalled) {
            ASSERT_TRUE(RunUntil([&] {
                return app->Manager() && app->Manager()->state == 4 &&
                       css->SessionListener()->writePending;
            }));
            css->Disconnect();
            ASSERT_TRUE(RunUntil([&] { return owner.closed == 1; }));
        }
        ASSERT_TRUE(RunUntil([&] { return open.Count() > 0; }));
        EXPECT_EQ(open.Count(), 1u);
        EXPECT_LT(open.Last().status, 0);
        EXPECT_EQ(app->Manager(), nullptr) << "the request task has ended";
        Delete(app);
        if (f == kRefused) {
            EXPECT_EQ(owner.closed, 0) << "the session goes on";
            css->Disconnect();
            ASSERT_TRUE(RunUntil([&] { return owner.closed == 1; }));
        }
        Pump(50);
        EXPECT_EQ(SlotsInUse(), 0);
        EXPECT_EQ(app_.exceptions, 0);
        EXPECT_EQ(Boxes(), std::vector<int>{});
        ::close(udp_);
        ::close(session_);
        udp_ = session_ = -1;
    }
}

// Deleted while its session runs: no one is told (no login reply, no close, no monitor), no
// task reaches the object again, the listener is closed, and nothing is left running.
TEST_P(CommSubsystem, DeletedWhileASessionRunsTellsNoOne) {
    enum When { kAwaitingCallBack, kLoggedIn, kRequestingAnApplication };
    for (When w : {kAwaitingCallBack, kLoggedIn, kRequestingAnApplication}) {
        SCOPED_TRACE(w);
        // Short time-outs, so that the session task's time-out comes after the deletion.
        Connect("UDPTIMEOUT=200\r\nUDPRETRY=1\r\n");
        owner = Owner{};
        uint16_t listener = 0;
        if (w == kAwaitingCallBack)
            listener = Announcement();
        else
            LogIn(0);
        Recorder open;
        yCircuit* app = nullptr;
        if (w == kRequestingAnApplication) {
            app = Make<yCircuit>(7);
            app->Open(&open);
        }
        size_t replies = owner.replies.size();
        DeleteCss();
        Pump(600);
        EXPECT_EQ(owner.replies.size(), replies);
        EXPECT_EQ(owner.closed, 0);
        EXPECT_EQ(owner.notified, 0);
        EXPECT_EQ(Boxes(), std::vector<int>{});
        EXPECT_EQ(app_.exceptions, 0);
        if (w == kAwaitingCallBack) {
            int late = ConnectPeer(listener);
            EXPECT_LT(late, 0) << "the listener is closed";
            if (late >= 0) ::close(late);
        } else {
            EXPECT_TRUE(SessionEnded());
        }
        if (app) {
            ASSERT_EQ(open.Count(), 1u);
            EXPECT_EQ(open.Last().status, -1);
            Delete(app);
            Pump(50);
        }
        EXPECT_EQ(GetScheduler()->Sleeping(), 0);
        EXPECT_EQ(GetScheduler()->CountReady(), 0);
        EXPECT_EQ(SlotsInUse(), 0);
        ::close(udp_);
        if (session_ >= 0) ::close(session_);
        udp_ = session_ = -1;
    }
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
