// What the stack tests share: a stack loaded with LoadLibrary under given settings, a window
// that records the stack's events, a loop that pumps until a condition holds, and plain
// loopback peers.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace stacktest {

inline constexpr UINT kMsg = 0x0602;

struct Event {
    WPARAM handle;
    WORD code;
    WORD error;
    bool operator==(const Event&) const = default;
};

inline std::vector<Event>& Events() {
    static std::vector<Event> e;
    return e;
}

inline LRESULT Record(HWND, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kMsg) Events().push_back({w, LOWORD(static_cast<DWORD>(l)), HIWORD(static_cast<DWORD>(l))});
    return 0;
}

// Dispatches posted messages and waits in the loop until done() holds or ms pass.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&m);
        if (done && done()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        Win16Wait(static_cast<DWORD>(left < 20 ? left : 20));
    }
}

// Pumps for ms and gives the events that arrived meanwhile.
inline std::vector<Event> PumpFor(int ms) {
    size_t from = Events().size();
    PumpUntil(nullptr, ms);
    return {Events().begin() + static_cast<long>(from), Events().end()};
}

// The share of one CPU the process used while pumping for ms.
inline double CpuShareWhilePumping(int ms) {
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
               u.ru_stime.tv_usec;
    };
    auto start = std::chrono::steady_clock::now();
    double before = cpu();
    PumpUntil(nullptr, ms);
    double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                      .count();
    return (cpu() - before) / wall;
}

inline size_t Count(WPARAM handle, WORD code) {
    size_t n = 0;
    for (auto& e : Events())
        n += e.handle == handle && e.code == code;
    return n;
}

inline bool WaitFor(WPARAM handle, WORD code, size_t count = 1, int ms = 2000) {
    return PumpUntil([&] { return Count(handle, code) >= count; }, ms);
}

// Environment settings for the life of the object.
class Settings {
public:
    Settings(std::initializer_list<std::pair<const char*, std::string>> vars) {
        for (auto& [k, v] : vars) {
            names_.push_back(k);
            ::setenv(k, v.c_str(), 1);
        }
    }
    ~Settings() {
        for (auto* k : names_)
            ::unsetenv(k);
    }

private:
    std::vector<const char*> names_;
};

// A stack library loaded for the life of the object (settings are read when it loads).
class Library {
public:
    explicit Library(const char* name) : h_(LoadLibrary(name)) {}
    ~Library() {
        if (h_ >= 32) FreeLibrary(h_);
    }
    bool Loaded() const { return h_ >= 32; }
    template <typename F> F Proc(const char* name) const {
        FARPROC p = GetProcAddress(h_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }

private:
    HINSTANCE h_;
};

// The window that receives the events.
class Window {
public:
    Window() {
        WNDCLASS wc{};
        wc.lpfnWndProc = Record;
        wc.lpszClassName = "StackTestWindow";
        RegisterClass(&wc);
        hwnd_ = CreateWindow("StackTestWindow", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
        Events().clear();
    }
    ~Window() {
        DestroyWindow(hwnd_);
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Handle() const { return hwnd_; }

private:
    HWND hwnd_;
};

// Plain loopback peers.
inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

inline uint16_t PortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A listening stream socket on a free loopback port.
inline int RawListener(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    *port = PortOf(fd);
    return fd;
}

inline int RawConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int RawUdp(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    *port = PortOf(fd);
    return fd;
}

// Closes with a reset instead of an orderly end.
inline void RawReset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// A port on which nothing listens.
inline uint16_t ClosedPort() {
    uint16_t port;
    int fd = RawListener(&port);
    ::close(fd);
    return port;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

inline std::string TempPath(const char* name) {
    return ::testing::TempDir() + name + std::to_string(::getpid());
}

} // namespace stacktest
