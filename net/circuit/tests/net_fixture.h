// Shared pieces of the network library's tests: a client-like main window that hands the
// library's messages on, the schedulers, a comm subsystem over a real stack, a loop pump, a
// recording callback and a loopback peer built on POSIX sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/module/dynamicdll.h"
#include "core/module/registry.h"
#include "core/sched/commsched.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "framework/window.h"
#include "net/circuit/circuit.h"
#include "net/css/css.h"
#include "testing/support/dirs.h"
#include "win16/kernel.h"
#include "win16/loop.h"

namespace nettest {

// The client's part: 0x0601 through the slot set, 0x0602 to the comm scheduler.
class ClientWindow : public cFrameWindow {
public:
    ClientWindow() : cFrameWindow("Veltrin") {}
    std::function<void(UINT, WPARAM, LPARAM)> other; // any other message

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == kBrnMsgWake) {
            yMsgNotifier* n = GetSlotSet()->Take(wParam);
            yBrnMsg m;
            m.SetMessage(msg);
            m.SetWParam(wParam);
            m.SetLParam(lParam);
            n->Notify(&m);
            delete n;
            return 0;
        }
        if (msg == kBrnMsgEvent) {
            yBrnMsg m;
            m.SetMessage(msg);
            m.SetWParam(wParam);
            m.SetLParam(lParam);
            GetCommScheduler()->Wake(&m);
            return 0;
        }
        if (other) other(msg, wParam, lParam);
        return cFrameWindow::OnMessage(msg, wParam, lParam);
    }
};

// The client's application object; counts what reaches its loop as an exception (a slot
// error of the slot set, say).
class ClientApp : public cApplication {
public:
    using cApplication::cApplication;
    void OnException(const xGeneral& e) override {
        ++exceptions;
        cApplication::OnException(e);
    }
    int exceptions = 0;
};

// Records every completion; an optional hook runs inside Notify.
class Recorder : public yCircuitCallback {
public:
    struct Call {
        int16_t status;
        int16_t size;
        void* buffer;
    };
    void Notify(int16_t status, int16_t size, void* buffer) override {
        calls.push_back({status, size, buffer});
        if (hook) hook(status, size, buffer);
    }
    size_t Count() const { return calls.size(); }
    const Call& Last() const { return calls.back(); }
    std::vector<Call> calls;
    std::function<void(int16_t, int16_t, void*)> hook;
};

inline const char* StackName(bool winsock) {
    return winsock ? "WINSOCK.DLL" : "SOCKET.DLL";
}

// A temporary directory reachable as a DOS path on C:.
using TempDir = kittest::TempDir;

// Application, main window, profile and schedulers, as the client sets them up.
template <class Base>
class LoopFixtureT : public Base {
protected:
    void SetUp() override {
        dir_.Write("vl1.ini", "[Sched]\r\n");
        ini_ = new cIniFile(dir_.Dos("vl1.ini").c_str());
        SetIniFile(ini_);
        SetApplication(&app_);
        app_.SetMainWindow(&main_);
        CreateSchedulers(&app_);
    }
    void TearDown() override {
        DeleteCircuits();
        Pump(50); // handlers end on their close events
        StopStack();
        DestroySchedulers(&app_);
        SetApplication(nullptr);
        SetIniFile(nullptr);
        delete ini_;
    }

    // Loads and starts the stack (true: Windows Sockets) and registers the comm subsystem.
    void StartStack(bool winsock) {
        css_ = new yCSS(winsock, new yDynamicDLL(StackName(winsock)));
        SetCommSubsystem(css_);
        css_->SetServer(htonl(INADDR_LOOPBACK), 0);
        if (winsock) {
            auto startup = reinterpret_cast<int16_t (*)(uint16_t, void*)>(
                css_->StackLibrary()->GetProcByName("WSAStartup"));
            std::vector<uint8_t> data(398);
            ASSERT_EQ(startup(0x0101, data.data()), 0);
        } else {
            auto setup = reinterpret_cast<int16_t (*)()>(
                css_->StackLibrary()->GetProcByName("skt_setup"));
            ASSERT_NE(setup(), 0);
        }
    }
    void StopStack() {
        if (!css_) return;
        if (css_->UsesWinsock()) {
            auto cleanup = reinterpret_cast<int16_t (*)()>(
                css_->StackLibrary()->GetProcByName("WSACleanup"));
            cleanup();
        }
        SetCommSubsystem(nullptr);
        delete css_;
        css_ = nullptr;
    }

    // Runs the loop as the client does until pred holds or ms pass; true when it held.
    bool RunUntil(const std::function<bool()>& pred, DWORD ms = 3000) {
        DWORD start = GetTickCount();
        for (;;) {
            if (pred()) return true;
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= ms) return false;
            app_.Step();
            if (Win16MessageReady()) continue;
            DWORD wait = app_.IdleWait();
            DWORD left = ms - elapsed;
            if (wait > left) wait = left;
            if (wait > 50) wait = 50; // the peer side may change things too
            if (wait) Win16Wait(wait);
        }
    }
    void Pump(DWORD ms) {
        RunUntil([] { return false; }, ms);
    }

    // A circuit the fixture deletes at the end (closing it first).
    template <class C, class... A>
    C* Make(A... args) {
        C* c = new C(args...);
        circuits_.push_back(c);
        return c;
    }
    void Delete(yLowCircuit* c) {
        for (auto& p : circuits_)
            if (p == c) p = nullptr;
        delete c;
    }
    void DeleteCircuits() {
        for (yLowCircuit* c : circuits_)
            delete c;
        circuits_.clear();
    }

    // A listening server circuit with a connected peer; returns the peer descriptor.
    int Connected(yServer*& server, Recorder& open) {
        server = Make<yServer>(0);
        server->Open(&open);
        uint16_t port = server->LocalPort();
        EXPECT_NE(port, 0);
        int fd = ConnectPeer(port);
        EXPECT_TRUE(RunUntil([&] { return open.Count() > 0; }));
        EXPECT_EQ(open.Count(), 1u);
        if (open.Count()) {
            EXPECT_EQ(open.Last().status, 0);
        }
        return fd;
    }

    static int ConnectPeer(uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    static void SendAll(int fd, const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    // What the peer can read now, without waiting.
    static std::string Drain(int fd) {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Pumps while the peer collects n bytes.
    std::string Collect(int fd, size_t n, DWORD ms = 3000) {
        std::string got;
        RunUntil(
            [&] {
                got += Drain(fd);
                return got.size() >= n;
            },
            ms);
        return got;
    }
    static std::string Framed(const std::string& payload) {
        std::string f;
        f.push_back(static_cast<char>(payload.size() & 0xFF));
        f.push_back(static_cast<char>(payload.size() >> 8));
        return f + payload;
    }

    TempDir dir_;
    cIniFile* ini_ = nullptr;
    ClientApp app_{"t", 0, ""};
    ClientWindow main_;
    yCSS* css_ = nullptr;
    std::vector<yLowCircuit*> circuits_;
};

using LoopFixture = LoopFixtureT<::testing::Test>;

// The same over the stack of the parameter (true: Windows Sockets).
class NetFixture : public LoopFixtureT<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        LoopFixtureT::SetUp();
        StartStack(GetParam());
    }
    void TearDown() override {
        LoopFixtureT::TearDown();
        for (const std::string& v : settings_)
            unsetenv(v.c_str());
    }
    // The stacks read their settings when loaded: loads the stack again with one more.
    void ReloadStackWith(const char* variable, const std::string& value) {
        StopStack();
        setenv(variable, value.c_str(), 1);
        settings_.push_back(variable);
        StartStack(GetParam());
    }

private:
    std::vector<std::string> settings_;
};

inline std::string StackParamName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Winsock" : "Distinct";
}

} // namespace nettest
