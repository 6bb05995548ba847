// Round trips of 2-byte-framed messages through each stack's calls and posted events, against
// the same echo over plain sockets in a poll() loop. The echoing side is the stack; the peer is
// a plain socket of the same process, watched by the loop. Per message the stack side makes the
// calls the network library makes: Windows Sockets selects nothing, receives length and body,
// sends, and selects FD_READ again; the second stack peeks, receives length and body, asks for
// room and sends.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "stacks/skt.h"
#include "stacks/winsock.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"

namespace {

// Both stacks are given this number for their event messages, and EchoProc acts on no other.
constexpr UINT kMsg = 0x0602;

// Puts the body length in front, low byte first and not counting itself: 1000 is 0x03E8, so the
// frame starts E8 03 and is 1002 bytes long. The length has to fit in 16 bits, and the whole frame
// in the 8192-byte buffers of the receivers.
std::vector<char> Framed(size_t size) {
    std::vector<char> m(size + 2, 'x');
    m[0] = static_cast<char>(size & 0xFF);
    m[1] = static_cast<char>(size >> 8);
    return m;
}

// Binds to port 0 and reads back the port the system chose, in host order as Connect expects it.
int Listener(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Without this a small message could be held back until earlier data is acknowledged, and the
    // benchmark would time that delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The peer: sends a message and counts the echo back in, watched by the loop.
struct Peer {
    int fd;
    size_t want = 0, got = 0;
    std::vector<char> buf = std::vector<char>(8192);
    Win16FdWatch watch;
    // Takes ownership of the descriptor. The watch callback captures this object's address, so a
    // Peer must stay where it was built.
    explicit Peer(int f) : fd(f) {
        watch.Watch(fd, WATCH_READ, [this](unsigned) {
            ssize_t n;
            // Reads until nothing is left, so one call takes in all that has arrived. Only the
            // byte count matters; the echoed content is not compared.
            while ((n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0)
                got += static_cast<size_t>(n);
        });
    }
    ~Peer() {
        // The watch ends before the close, so the loop never watches a descriptor number that is
        // closed or already reused.
        watch.Reset();
        ::close(fd);
    }
    void RoundTrip(const std::vector<char>& m) {
        want = m.size();
        got = 0;
        ::send(fd, m.data(), m.size(), 0);
        // Everything runs on this thread: dispatching messages lets the stack side echo, and the
        // watch callback raises the count. The second check skips the wait when the echo came in
        // during dispatching.
        while (got < want) {
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            if (got < want) Win16Wait(100);
        }
    }
};

// The echoing side of a stack: a window procedure acting on its events.
struct Echo {
    virtual ~Echo() = default;
    virtual void OnEvent(WPARAM handle, WORD event) = 0;
    std::vector<char> in = std::vector<char>(8192);
    // Body bytes received so far, without the two length bytes.
    size_t have = 0;
};
// The window procedure has no other way to find the current echo object. ThroughStack sets it
// before any event can come and clears it before the object dies, because the window outlives each
// run.
Echo* g_echo = nullptr;

// The handle comes in the first parameter and the event in the low word of the second. A nonzero
// high word, where Windows Sockets reports an error, drops the message.
LRESULT EchoProc(HWND, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kMsg && g_echo && HIWORD(static_cast<DWORD>(l)) == 0)
        g_echo->OnEvent(w, LOWORD(static_cast<DWORD>(l)));
    return 0;
}

HWND EchoWindow() {
    // Made on first use and then shared by all runs, so the class is registered once.
    static HWND h = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = EchoProc;
        wc.lpszClassName = "StackBench";
        RegisterClass(&wc);
        return CreateWindow("StackBench", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    }();
    return h;
}

// The cast checks nothing, so the type given must match the exported function.
template <typename F> F Proc(HINSTANCE lib, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(lib, name));
}

struct WinsockEcho : Echo {
    // Must stay the first member: the function pointers below are initialized from it in
    // declaration order.
    HINSTANCE lib = LoadLibrary("WINSOCK.DLL");
    PFN_WSAAsyncSelect select = Proc<PFN_WSAAsyncSelect>(lib, "WSAAsyncSelect");
    PFN_recv recv = Proc<PFN_recv>(lib, "recv");
    PFN_send send = Proc<PFN_send>(lib, "send");
    PFN_accept accept = Proc<PFN_accept>(lib, "accept");
    SOCKET listener = INVALID_SOCKET, conn = INVALID_SOCKET;

    uint16_t Listen() {
        WSADATA d;
        Proc<PFN_WSAStartup>(lib, "WSAStartup")(WS_VERSION_1_1, &d);
        listener = Proc<PFN_socket>(lib, "socket")(WS_AF_INET, WS_SOCK_STREAM, 0);
        SOCKADDR_IN r{};
        r.sin_family = WS_AF_INET;
        r.sin_addr = htonl(INADDR_LOOPBACK);
        Proc<PFN_bind>(lib, "bind")(listener, &r, 16);
        Proc<PFN_listen>(lib, "listen")(listener, 0);
        int16_t len = 16;
        Proc<PFN_getsockname>(lib, "getsockname")(listener, &r, &len);
        // An accepted socket inherits the listener's event selection, so asking for FD_READ here
        // makes the new connection report data without a select of its own.
        select(listener, EchoWindow(), kMsg, FD_ACCEPT | FD_READ);
        return ntohs(r.sin_port);
    }
    ~WinsockEcho() override {
        // Has to come before FreeLibrary, since the call goes into the library.
        Proc<PFN_WSACleanup>(lib, "WSACleanup")();
        FreeLibrary(lib);
    }
    void OnEvent(WPARAM h, WORD ev) override {
        if (ev == FD_ACCEPT) {
            conn = accept(static_cast<SOCKET>(h), nullptr, nullptr);
            return;
        }
        if (ev != FD_READ || h != conn) return;
        // Switches events off while the frame is read in parts; otherwise a recv that leaves data
        // behind would post another FD_READ. The select at the end switches them on again and
        // reports data already waiting.
        select(conn, EchoWindow(), kMsg, 0);
        int16_t n = recv(conn, in.data(), 2, 0);
        if (n == 2) {
            // The casts keep bytes above 0x7F from turning negative: E8 03 gives 232 + 768 = 1000.
            size_t size = static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8;
            for (have = 0; have < size;) {
                // The body goes behind the length bytes, so the buffer holds the complete frame,
                // ready to be sent back from its start.
                int16_t r = recv(conn, in.data() + 2 + have, static_cast<int16_t>(size - have), 0);
                if (r <= 0) continue; // on loopback the body follows at once
                have += static_cast<size_t>(r);
            }
            for (size_t sent = 0; sent < size + 2;) {
                int16_t r = send(conn, in.data() + sent, static_cast<int16_t>(size + 2 - sent), 0);
                if (r > 0) sent += static_cast<size_t>(r);
            }
        }
        select(conn, EchoWindow(), kMsg, FD_READ);
    }
};

struct SktEcho : Echo {
    HINSTANCE lib = LoadLibrary("SOCKET.DLL");
    PFN_skt_peek peek = Proc<PFN_skt_peek>(lib, "skt_peek");
    PFN_skt_recv recv = Proc<PFN_skt_recv>(lib, "skt_recv");
    PFN_skt_send send = Proc<PFN_skt_send>(lib, "skt_send");
    PFN_skt_select select = Proc<PFN_skt_select>(lib, "skt_select");
    PFN_skt_accept accept = Proc<PFN_skt_accept>(lib, "skt_accept");
    int16_t listener = -1, conn = -1;

    uint16_t Listen() {
        listener = Proc<PFN_skt_socket>(lib, "skt_socket")(SKT_AF_INET, SKT_STREAM, SKT_PROTO_TCP);
        SKTADDR r{};
        r.family = SKT_AF_INET;
        r.address = htonl(INADDR_LOOPBACK);
        // This stack takes the window and message with the bind, so no separate event selection
        // follows.
        Proc<PFN_skt_bind>(lib, "skt_bind")(listener, &r, 16, EchoWindow(), kMsg);
        Proc<PFN_skt_listen>(lib, "skt_listen")(listener, 0);
        Proc<PFN_skt_getname>(lib, "skt_getname")(listener, &r);
        // Returned without ntohs, unlike the Windows Sockets version: Connect converts from host
        // order itself.
        return r.port;
    }
    ~SktEcho() override { FreeLibrary(lib); }
    void OnEvent(WPARAM h, WORD ev) override {
        if (ev == SKT_EV_PENDING) {
            conn = accept(static_cast<int16_t>(h), nullptr, nullptr);
            return;
        }
        if (ev != SKT_EV_DATA || static_cast<int16_t>(h) != conn) return;
        char c;
        // Ends the event when no data is waiting, before anything is received.
        if (peek(conn, &c, 1, nullptr) <= 0) return;
        if (recv(conn, in.data(), 2) != 2) return;
        size_t size = static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8;
        for (have = 0; have < size;) {
            int16_t r = recv(conn, in.data() + 2 + have, static_cast<int16_t>(size - have));
            if (r > 0) have += static_cast<size_t>(r);
        }
        for (size_t sent = 0; sent < size + 2;) {
            uint32_t zero = 0;
            int16_t room = select(conn, SKT_SELECT_WRITE, &zero);
            if (room <= 0) continue;
            int16_t left = static_cast<int16_t>(size + 2 - sent);
            // Sends no more than the room reported: with 4098 bytes left and room for 3000, the
            // next round has 1098 to go.
            int16_t r = send(conn, in.data() + sent, left < room ? left : room);
            if (r > 0) sent += static_cast<size_t>(r);
        }
    }
};

template <typename E> void ThroughStack(benchmark::State& state) {
    E echo;
    g_echo = &echo;
    // Listen must finish before Connect has a port. The peer is declared after the echo, so it is
    // closed before the library is released.
    Peer peer(Connect(echo.Listen()));
    // The accept happens only when its event is dispatched here, ahead of the timed loop. The two
    // casts cover an unset handle of either width; for int16_t both are -1.
    while (echo.conn == decltype(echo.conn)(-1) || echo.conn == decltype(echo.conn)(0xFFFF)) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        Win16Wait(10);
    }
    std::vector<char> m = Framed(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        peer.RoundTrip(m);
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    g_echo = nullptr;
}

// The same echo over plain sockets: one poll() over both ends, the 2-byte framing read
// resumably, the body received and sent back.
void RawPoll(benchmark::State& state) {
    uint16_t port;
    int l = Listener(&port);
    int client = Connect(port);
    int server = ::accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
    int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> m = Framed(static_cast<size_t>(state.range(0)));
    std::vector<char> in(8192), back(8192);
    for (auto _ : state) {
        ::send(client, m.data(), m.size(), 0);
        size_t have = 0, got = 0;
        while (got < m.size()) {
            // Watches both ends at once, so the frame can arrive and return in any number of
            // parts.
            pollfd p[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
            ::poll(p, 2, 100);
            if (p[0].revents & POLLIN) {
                ssize_t n = ::recv(server, in.data() + have, in.size() - have, MSG_DONTWAIT);
                if (n > 0) have += static_cast<size_t>(n);
                // Until both length bytes are in, the size is unknown. The check on have below is
                // needed as well: SIZE_MAX + 2 wraps to 1 and would match a single received byte.
                size_t size = have >= 2 ? (static_cast<uint8_t>(in[0]) |
                                           static_cast<uint8_t>(in[1]) << 8)
                                        : SIZE_MAX;
                if (have >= 2 && have == size + 2) {
                    ::send(server, in.data(), have, 0);
                    have = 0;
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = ::recv(client, back.data(), back.size(), MSG_DONTWAIT);
                if (n > 0) got += static_cast<size_t>(n);
            }
        }
    }
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ::close(server);
    ::close(client);
    ::close(l);
}

// Arguments are body sizes; frames are two bytes longer. Wall-clock time is used because waiting
// for the sockets takes no processor time.
BENCHMARK(RawPoll)->Arg(20)->Arg(1000)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(ThroughStack, WinsockEcho)->Arg(20)->Arg(1000)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(ThroughStack, SktEcho)->Arg(20)->Arg(1000)->Arg(4096)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
