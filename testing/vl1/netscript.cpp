// The sample client's network script.
#include "netscript.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/dates/datetime.h"
#include "core/module/registry.h"
#include "framework/exception.h"
#include "framework/inifile.h"
#include "net/circuit/callback.h"
#include "net/css/css.h"
#include "net/dcircuit/dcircuit.h"
#include "net/modem/modemsettings.h"
#include "win16/user.h"

namespace {

// Travels as the wParam of a posted kNetScriptStep message. Posting instead of calling lets a
// circuit's call-back return before the next step runs; kAfterApp deletes the circuit, which must
// not happen inside a call-back of that circuit.
enum Step : WPARAM { kOpenApp = 1, kNextMessage, kAfterApp, kDisconnect, kQuit };

// Turns the circuit's call-back interface into a function that can be set, so one Session can tell
// its five operations apart by object. Does nothing while no function is set. A function must not
// replace itself through Set while it is running.
class Callback : public yCircuitCallback {
public:
    void Set(std::function<void(int16_t, int16_t, void*)> f) { f_ = std::move(f); }
    void Notify(int16_t status, int16_t size, void* buffer) override {
        if (f_) f_(status, size, buffer);
    }

private:
    std::function<void(int16_t, int16_t, void*)> f_;
};

// Sizes of the exchanged messages, in turn.
constexpr int kSizes[] = {1, 23, 180, 1000, 4096, 311, 64, 2500, 8000, 3, 700, 4097, 120, 32764};

// The text depends on i and size alone, so a failing echo can be reproduced. Message 0 starts with
// k = 0, which picks word 0, then k = 1, which picks word 9: "veltrin text ...", cut to the wanted
// size.
std::string MessageText(int i, int size) {
    static const char* words[] = {"veltrin ", "circuit ", "message ", "server ", "client ",
                                  "compressed ", "block ", "session ", "echo ", "text "};
    std::string s;
    s.reserve(static_cast<size_t>(size));
    unsigned k = static_cast<unsigned>(i) * 7u;
    // Whole words are added until the size is reached or passed; the resize below cuts the last
    // one.
    while (static_cast<int>(s.size()) < size)
        s += words[(k++ * 2654435761u >> 7) % 10];
    s.resize(static_cast<size_t>(size));
    return s;
}

// The comm subsystem's dial procedure: the modem on SOCKET.INI [SLIP] COM brings the service's
// line up. 0 when the line is up.
int16_t DialProc() {
    Say("dialling the service through the modem");
    // The time-out and the delay hold until the first step sets its own.
    yModemSettings modem(10000, 0);
    // DialUp reports success as 1 while a dial procedure reports it as 0, so the result is
    // translated here.
    if (modem.DialUp() != 1) {
        Say("dial-up failed");
        return -1;
    }
    Say("dial-up: the line is up");
    return 0;
}

// A state machine driven by messages to the main window: connect, login reply, application, echoed
// messages, wait, disconnect, quit. The stack and the circuit answer through overrides and
// call-backs, which record the result and mostly post the next step. step_ names the option under
// way, so a failure can say where the script stood; clearing it means that nothing is pending.
class Session : public yCommOwner, public yCommMonitor {
public:
    explicit Session(HWND main) : main_(main) {}
    // Works after Quit too, as Teardown leaves both pointers null.
    ~Session() override { Teardown(); }

    // False means that the login could not be read, the stack could not be loaded or Connect
    // threw. Each way out wipes the password. True only says that connecting has begun; the
    // outcome arrives in OnLoginReply, OnStackStartFailed or OnSessionClosed.
    bool Start() {
        NetScript& s = TheNetScript();
        std::string user, password;
        if (!ReadLogin(s.loginFile, user, password)) return false;
        try {
            // If this throws, css_ is still null and Teardown has no stack to stop.
            css_ = new yCSS(this);
        } catch (const xGeneral& e) {
            Wipe(password);
            NetScriptFail((std::string("cannot load the stack: ") + e.What()).c_str());
            return false;
        }
        SetCommSubsystem(css_);
        css_->SetDialProc(DialProc);
        Say("connecting over %s", css_->UsesWinsock() ? "WINSOCK.DLL" : "SOCKET.DLL");
        try {
            css_->Connect(user.c_str(), password.c_str());
        } catch (const xGeneral& e) {
            Wipe(password);
            NetScriptFail((std::string("connect: ") + e.What()).c_str());
            step_ = nullptr;
            Post(kQuit);
            return false;
        }
        Wipe(password);
        if (css_->ConnectStarted())
            Say("announcing to %s port %s", css_->HostText().Text(), css_->PortText().Text());
        return true;
    }

    // Clearing step_ keeps OnExit from reporting the same failure a second time.
    void OnStackStartFailed(int16_t) override {
        NetScriptFail("the stack could not be started");
        step_ = nullptr;
        Post(kQuit);
    }

    // --exit came: a step still under way has failed.
    void OnExit() {
        // With the connection still waiting for its answer, the report reads "--connect: still
        // under way when --exit came (no login reply)".
        if (!step_) return;
        NetScriptFail((std::string(step_) + ": still under way when --exit came" +
                       (loggedIn_ ? "" : " (no login reply)"))
                          .c_str());
        step_ = nullptr;
    }

    void OnLoginReply(uint16_t status) override {
        auto* st = static_cast<yClientState*>(GetClientState());
        // Without a client state zeros are printed. The time comes as minutes since midnight: 605
        // is shown as 10:05.
        Say("login reply %u, server time %02d/%02d/%d %02d:%02d, login value %u", status,
            st ? st->serverMonth : 0, st ? st->serverDay : 0, st ? st->serverYear : 0,
            st ? st->serverMinuteOfDay / 60 : 0, st ? st->serverMinuteOfDay % 60 : 0,
            st ? st->loginValue : 0);
        // Means that a reply came, whatever its status. A refused login or a script without an
        // application goes straight to kAfterApp, so the wait and the disconnect still take place.
        loggedIn_ = true;
        if (status == 0 && TheNetScript().appId >= 0) {
            step_ = "--app";
            Post(kOpenApp);
        } else {
            Post(kAfterApp);
        }
    }

    // Ends the script in every case, but counts as a failure only before the login reply or when
    // Disconnect() had not been called.
    void OnSessionClosed() override {
        Say("session closed");
        // A kDisconnect still in the queue sees this and quits instead of disconnecting a closed
        // session.
        sessionClosed_ = true;
        // The step the session ended in; the session is --connect's once the script has ended.
        std::string step = step_ ? step_ : "--connect";
        if (!loggedIn_) NetScriptFail((step + ": the session closed before a login").c_str());
        if (!disconnecting_ && loggedIn_)
            NetScriptFail((step + ": the server ended the session").c_str());
        step_ = nullptr;
        Post(kQuit);
    }

    yCommMonitor* Monitor() override { return this; }
    void Notify(int16_t what) override { Say("monitor: %d", what); }

    // Runs one posted step. kQuit can be posted more than once, for example by OnSessionClosed and
    // by Disconnect(); only the first one acts.
    void OnStep(WPARAM step) {
        // Steps posted before the quit (an echo's next message) find nothing left to do.
        if (quitting_) return;
        switch (step) {
        case kOpenApp:
            OpenApp();
            break;
        case kNextMessage:
            SendNext();
            break;
        case kAfterApp:
            AfterApp();
            break;
        case kDisconnect:
            Disconnect();
            break;
        case kQuit:
            Quit();
            break;
        }
    }

    void OnTimer() {
        // A window timer fires again and again until it is killed, and one pass is wanted.
        KillTimer(main_, kNetScriptTimer);
        Say("waited %d ms for server messages", TheNetScript().waitMs);
        if (TheNetScript().disconnect) {
            step_ = "--disconnect";
            Post(kDisconnect);
        } else {
            step_ = nullptr;
            Post(kQuit);
        }
    }

private:
    // Only queues the step; it runs when the main window's messages reach NetScriptMessage.
    void Post(WPARAM step) { PostMessage(main_, kNetScriptStep, step, 0); }

    static void Wipe(std::string& s) {
        // Writing through a volatile pointer keeps the compiler from dropping the stores as
        // useless just before the string is cleared.
        volatile char* p = s.data();
        for (size_t i = 0; i < s.size(); ++i)
            p[i] = 0;
        s.clear();
    }

    // The first line is the user name and the second the password, from standard input when file
    // is empty or "-". An empty password is accepted as long as its line exists. On failure the
    // password is wiped and the reason reported.
    static bool ReadLogin(const std::string& file, std::string& user, std::string& password) {
        bool ok;
        if (file.empty() || file == "-") {
            ok = static_cast<bool>(std::getline(std::cin, user)) &&
                 static_cast<bool>(std::getline(std::cin, password));
        } else {
            std::ifstream in(file);
            if (!in) {
                NetScriptFail(("cannot read the login file " + file).c_str());
                return false;
            }
            ok = static_cast<bool>(std::getline(in, user)) &&
                 static_cast<bool>(std::getline(in, password));
        }
        // Files with CR LF line ends leave a "\r" that getline does not remove and that would
        // otherwise become part of the login.
        for (std::string* s : {&user, &password})
            if (!s->empty() && s->back() == '\r') s->pop_back();
        if (!ok || user.empty()) {
            Wipe(password);
            NetScriptFail("the login needs a user name on the first line and a password on the "
                          "second");
            return false;
        }
        if (user.size() > 31 || password.size() > 31) {
            Wipe(password);
            NetScriptFail("user name and password have at most 31 characters each");
            return false;
        }
        return true;
    }

    void OpenApp() {
        int id = TheNetScript().appId;
        circuit_ = new yDCircuit(static_cast<uint16_t>(id));
        Say("application %d: opening", id);
        // Either this call-back or the timer ends the wait for the server. A refused circuit goes
        // to kAfterApp without being closed and is deleted there.
        openCb_.Set([this, id](int16_t status, int16_t, void*) {
            KillTimer(main_, kNetScriptAppTimer);
            if (status != 0) {
                NetScriptFail(("application circuit open failed, status " +
                               std::to_string(status)).c_str());
                Post(kAfterApp);
                return;
            }
            Say("application %d: called back", id);
            Post(kNextMessage);
        });
        // The server answers an unavailable application with a server message only, and may
        // not answer at all: the call-back is awaited as long as the session's.
        int32_t ms = 10000;
        cIniFile* ini = GetIniFile();
        // A UDPTIMEOUT of 3000 waits 3 seconds; one that is missing, zero or negative gives 10
        // seconds.
        if (!ini || !ini->GetInt("COMM", "UDPTIMEOUT", ms) || ms <= 0) ms = 10000;
        // Set before Open, so a call-back that comes during Open already finds the timer it has to
        // kill.
        SetTimer(main_, kNetScriptAppTimer, static_cast<UINT>(ms), nullptr);
        circuit_->Open(&openCb_);
    }

public:
    // The application counts as failed, but the script goes on: CloseApp leads to kAfterApp.
    void OnAppTimer() {
        KillTimer(main_, kNetScriptAppTimer);
        if (!circuit_) return;
        NetScriptFail(("application " + std::to_string(TheNetScript().appId) +
                       ": no call-back from the server").c_str());
        CloseApp();
    }

private:
    void SendNext() {
        // A kNextMessage still queued when the circuit was deleted ends here.
        if (!circuit_) return;
        NetScript& s = TheNetScript();
        // sent_ counts echoes that came back correct, so this is reached only after the last one
        // was compared. With no messages to send the circuit is closed right after opening.
        if (sent_ >= s.messages) {
            Say("application %d: %d messages echoed, %u bytes, %u on the wire (%u saved)",
                s.appId, sent_, static_cast<unsigned>(circuit_->BytesIn()),
                static_cast<unsigned>(circuit_->BytesOut()),
                static_cast<unsigned>(circuit_->BytesIn() > circuit_->BytesOut()
                                          ? circuit_->BytesIn() - circuit_->BytesOut()
                                          : 0));
            CloseApp();
            return;
        }
        // The 14 sizes repeat, so message 14 has the size of message 0 again. The largest, 32764,
        // still fits the int16_t that Write takes.
        int size = s.text.empty() ? kSizes[sent_ % (sizeof kSizes / sizeof kSizes[0])]
                                  : static_cast<int>(s.text.size());
        expected_ = s.text.empty() ? MessageText(sent_, size) : s.text;
        // A member and not a local, since the write is finished only when writeCb_ is called,
        // after this method may have returned.
        out_.assign(expected_.begin(), expected_.end());
        out_.resize(static_cast<size_t>(size) + 3);
        // The call-backs form a chain: a complete write waits for the echo, its arrival starts the
        // read, and the read compares. A failing link goes to CloseApp and breaks the chain, so no
        // further message is sent.
        writeCb_.Set([this](int16_t status, int16_t size, void*) {
            if (status != 0 || size != static_cast<int16_t>(expected_.size())) {
                AppFailed("write", status);
                return;
            }
            circuit_->WaitForMessage(&waitCb_);
        });
        waitCb_.Set([this](int16_t status, int16_t length, void*) {
            if (status != 0 || length <= 0) {
                AppFailed("wait", status);
                return;
            }
            // At least 4096 bytes, more for a longer message: a length of 3 gives 4096, one of
            // 8000 gives 8000. The buffer has to stay in place until readCb_ is called.
            in_.assign(std::max<size_t>(static_cast<size_t>(length), 4096), 0);
            circuit_->Read(&readCb_, in_.data(), length);
        });
        readCb_.Set([this](int16_t status, int16_t size, void* buffer) {
            if (status != 0) {
                AppFailed("read", status);
                return;
            }
            // The size is compared first, so memcmp runs only when the reported length is that of
            // the text sent.
            if (size != static_cast<int16_t>(expected_.size()) ||
                std::memcmp(buffer, expected_.data(), expected_.size()) != 0) {
                NetScriptFail(("echo " + std::to_string(sent_) + " differs").c_str());
                CloseApp();
                return;
            }
            // Moves on only after a correct echo; the next SendNext derives its size and text from
            // the new count.
            ++sent_;
            Post(kNextMessage);
        });
        // Comes last because all three call-backs must be set before the first of them can be
        // called.
        circuit_->Write(&writeCb_, out_.data(), static_cast<int16_t>(size));
    }

    void AppFailed(const char* what, int16_t status) {
        NetScriptFail(("application " + std::string(what) + " failed, status " +
                       std::to_string(status)).c_str());
        CloseApp();
    }

    // Does not delete the circuit: that waits for the close call-back, which posts kAfterApp.
    void CloseApp() {
        if (!circuit_) return;
        closeCb_.Set([this](int16_t, int16_t, void*) { Post(kAfterApp); });
        circuit_->Close(&closeCb_);
    }

    // The paths of the application meet here, as do scripts without one, where circuit_ is null
    // and the delete does nothing. A wait comes before a disconnect: with both asked for, OnTimer
    // posts kDisconnect once the time is over.
    void AfterApp() {
        delete circuit_;
        circuit_ = nullptr;
        NetScript& s = TheNetScript();
        if (s.waitMs > 0) {
            step_ = "--wait";
            Say("waiting %d ms for server messages", s.waitMs);
            SetTimer(main_, kNetScriptTimer, static_cast<UINT>(s.waitMs), nullptr);
        } else if (s.disconnect) {
            step_ = "--disconnect";
            Post(kDisconnect);
        } else {
            step_ = nullptr; // the script has ended; the session stays until --exit
        }
    }

    void Disconnect() {
        if (!css_ || sessionClosed_) {
            Post(kQuit);
            return;
        }
        Say("disconnecting");
        step_ = "--disconnect";
        // Set before the call, so that an OnSessionClosed arriving during it is not taken for the
        // server ending the session. That same call-back then posts kQuit.
        disconnecting_ = true;
        css_->Disconnect();
    }

    void Quit() {
        // Set before anything is torn down, so steps still in the queue no longer touch the
        // deleted objects.
        quitting_ = true;
        step_ = nullptr;
        Teardown();
        PostQuitMessage(0);
    }

    // The circuit goes first, while the stack still exists. The stack is stopped and taken out of
    // SetCommSubsystem before it is deleted, so no one is left with a pointer to a dead subsystem.
    // Nulling the pointers makes a second call harmless.
    void Teardown() {
        delete circuit_;
        circuit_ = nullptr;
        if (css_) {
            css_->StopStack();
            SetCommSubsystem(nullptr);
            delete css_;
            css_ = nullptr;
        }
    }

    HWND main_;
    yCSS* css_ = nullptr;
    yDCircuit* circuit_ = nullptr;
    // Members because the circuit receives their addresses and uses them after the method that
    // started the operation has returned.
    Callback openCb_, writeCb_, waitCb_, readCb_, closeCb_;
    std::string expected_;
    std::vector<uint8_t> out_, in_;
    int sent_ = 0;
    // The script's step under way, by its option; null once the script has ended.
    const char* step_ = "--connect";
    bool loggedIn_ = false;
    bool sessionClosed_ = false;
    bool disconnecting_ = false;
    bool quitting_ = false;
};

// Null unless a script with connect set was started; the functions below do nothing then.
Session* g_session = nullptr;

} // namespace

NetScript& TheNetScript() {
    static NetScript s;
    return s;
}

// True also when no connection is asked for. After a failed start the session is kept, as a kQuit
// may be queued for it; StopNetScript deletes it.
bool StartNetScript(HWND mainWindow) {
    if (!TheNetScript().connect) return true;
    g_session = new Session(mainWindow);
    return g_session->Start();
}

// The main window has to pass its kNetScriptStep and WM_TIMER messages here, or the script stands
// still after its first step. Other messages and foreign timers are ignored.
void NetScriptMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (!g_session) return;
    if (msg == kNetScriptStep)
        g_session->OnStep(wParam);
    else if (msg == WM_TIMER && wParam == kNetScriptTimer)
        g_session->OnTimer();
    else if (msg == WM_TIMER && wParam == kNetScriptAppTimer)
        g_session->OnAppTimer();
}

void NetScriptExit() {
    if (g_session) g_session->OnExit();
}

// The destructor stops a stack that is still running. Calling this again, or without a session,
// does nothing.
void StopNetScript() {
    delete g_session;
    g_session = nullptr;
}
