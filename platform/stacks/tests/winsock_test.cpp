// WINSOCK.DLL over real loopback sockets, entered only through its export table.
#include <cstring>
#include <memory>

#include "stack_fixture.h"
#include "stacks/winsock.h"

namespace {

using namespace stacktest;

// Exercises the loaded library over loopback through its exports: version negotiation, window
// events, error codes, partial and blocked sends, name lookup and tracing. The fixture loads it
// under chosen settings and normally calls WSAStartup, since sockets cannot be made before that; a
// reload or the teardown gives the matching cleanup. A test selects events on a socket, acts
// through the library or a plain host peer, and pumps the loop so that posted messages are
// recorded and can be counted. The reason for a failed call is read through WSAGetLastError before
// another call is made.
struct Api {
    // A missing export is recorded as a failure by name and leaves a null pointer; the remaining
    // ones are still looked up.
    explicit Api(const Library& l)
        : WSAStartup(l.Proc<PFN_WSAStartup>("WSAStartup")),
          WSACleanup(l.Proc<PFN_WSACleanup>("WSACleanup")),
          WSAGetLastError(l.Proc<PFN_WSAGetLastError>("WSAGetLastError")),
          WSAAsyncSelect(l.Proc<PFN_WSAAsyncSelect>("WSAAsyncSelect")),
          socket(l.Proc<PFN_socket>("socket")), ioctlsocket(l.Proc<PFN_ioctlsocket>("ioctlsocket")),
          bind(l.Proc<PFN_bind>("bind")), listen(l.Proc<PFN_listen>("listen")),
          accept(l.Proc<PFN_accept>("accept")), connect(l.Proc<PFN_connect>("connect")),
          send(l.Proc<PFN_send>("send")), sendto(l.Proc<PFN_sendto>("sendto")),
          recv(l.Proc<PFN_recv>("recv")), recvfrom(l.Proc<PFN_recvfrom>("recvfrom")),
          closesocket(l.Proc<PFN_closesocket>("closesocket")),
          getsockname(l.Proc<PFN_getsockname>("getsockname")),
          gethostname(l.Proc<PFN_gethostname>("gethostname")),
          gethostbyname(l.Proc<PFN_gethostbyname>("gethostbyname")),
          inet_addr(l.Proc<PFN_inet_addr>("inet_addr")), wsHtons(l.Proc<PFN_htons>("htons")),
          wsNtohs(l.Proc<PFN_ntohs>("ntohs")) {}
    // These names match host functions, so the tests write :: for the host's version and ws-> for
    // the library's.
    PFN_WSAStartup WSAStartup;
    PFN_WSACleanup WSACleanup;
    PFN_WSAGetLastError WSAGetLastError;
    PFN_WSAAsyncSelect WSAAsyncSelect;
    PFN_socket socket;
    PFN_ioctlsocket ioctlsocket;
    PFN_bind bind;
    PFN_listen listen;
    PFN_accept accept;
    PFN_connect connect;
    PFN_send send;
    PFN_sendto sendto;
    PFN_recv recv;
    PFN_recvfrom recvfrom;
    PFN_closesocket closesocket;
    PFN_getsockname getsockname;
    PFN_gethostname gethostname;
    PFN_gethostbyname gethostbyname;
    PFN_inet_addr inet_addr;
    PFN_htons wsHtons; // htons and ntohs are macros of the host
    PFN_ntohs wsNtohs;
};

// Unlike the address, which must come in network order, the port is a plain number and is swapped
// here: port 80 is stored as bytes 00 50.
SOCKADDR_IN Record(uint32_t net, uint16_t port) {
    SOCKADDR_IN r{};
    r.sin_family = WS_AF_INET;
    r.sin_port = htons(port);
    r.sin_addr = net;
    return r;
}

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class Winsock : public ::testing::Test {
protected:
    void SetUp() override { Load({}); }
    void TearDown() override {
        // The pointers are null if the load failed, and a test that loaded without a startup has
        // nothing to clean up.
        if (ws && started) ws->WSACleanup();
    }
    // Cleanup has to run while the old pointers and library still exist. Then the pointers go
    // before the library, and the settings are in place before the new one loads and reads them.
    // With start false the library is left as it is before WSAStartup.
    void Load(std::initializer_list<std::pair<const char*, std::string>> vars, bool start = true) {
        if (ws && started) ws->WSACleanup();
        ws.reset();
        lib.reset();
        settings = std::make_unique<Settings>(vars);
        lib = std::make_unique<Library>("WINSOCK.DLL");
        ASSERT_TRUE(lib->Loaded());
        ws = std::make_unique<Api>(*lib);
        started = start;
        WSADATA d;
        // The braces keep the assertion macro's own if and else apart from this one.
        if (start) {
            ASSERT_EQ(ws->WSAStartup(WS_VERSION_1_1, &d), 0);
        }
    }

    // The error of the last call, which must have failed.
    int16_t Error() { return ws->WSAGetLastError(); }

    // A stream socket listening on loopback, selected for events.
    SOCKET Listener(int32_t events, uint16_t* port) {
        SOCKET s = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        SOCKADDR_IN r = Record(kLoopback, 0);
        EXPECT_EQ(ws->bind(s, &r, 16), 0);
        EXPECT_EQ(ws->listen(s, 0), 0);
        EXPECT_EQ(ws->WSAAsyncSelect(s, win.Handle(), kMsg, events), 0);
        // Bind asked for port 0, so the port the host chose is read back and turned into a plain
        // number for RawConnect.
        int16_t len = 16;
        EXPECT_EQ(ws->getsockname(s, &r, &len), 0);
        *port = ws->wsNtohs(r.sin_port);
        return s;
    }

    // An accepted connection with the given selection and its plain peer.
    std::pair<SOCKET, int> Connection(int32_t events) {
        uint16_t port;
        // FD_ACCEPT is added because the wait below depends on it. The accepted socket inherits
        // the window, message and selection, so the requested events hold for it without a
        // selection of its own.
        SOCKET l = Listener(FD_ACCEPT | events, &port);
        int peer = RawConnect(port);
        EXPECT_TRUE(WaitFor(l, FD_ACCEPT));
        SOCKET a = ws->accept(l, nullptr, nullptr);
        EXPECT_NE(a, INVALID_SOCKET);
        ws->closesocket(l);
        return {a, peer};
    }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Library> lib;
    std::unique_ptr<Api> ws;
    bool started = false;
    // As the last member it is destroyed first, while the library is still loaded. TearDown has
    // run by then, so the cleanup finds the window still there. Its constructor also empties the
    // shared event list for the new test.
    Window win;
};

TEST_F(Winsock, StartupNegotiatesVersionAndGuardsEveryCallUntilThen) {
    // SetUp has already started a library, so a fresh one is loaded without a startup.
    Load({}, false);
    // inet_addr works before startup (the comm subsystem converts its host first).
    EXPECT_EQ(ws->inet_addr("127.0.0.1"), kLoopback);
    EXPECT_EQ(ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(Error(), WSANOTINITIALISED);
    EXPECT_EQ(ws->WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSANOTINITIALISED);

    WSADATA d;
    // The low byte is the major version and the high byte the minor: 0x0001 asks for 1.0 and
    // 0x0202 for 2.2. The error is the return value itself, not something left for
    // WSAGetLastError.
    EXPECT_EQ(ws->WSAStartup(0x0001, &d), WSAVERNOTSUPPORTED);
    EXPECT_EQ(ws->WSAStartup(0x0202, &d), 0); // a newer request gets 1.1
    EXPECT_EQ(d.wVersion, WS_VERSION_1_1);
    // This second success brings the startup count to two; the refused 1.0 request did not count.
    // One cleanup therefore leaves the library usable, and the next one ends it.
    EXPECT_EQ(ws->WSAStartup(WS_VERSION_1_1, &d), 0);
    EXPECT_EQ(d.wHighVersion, WS_VERSION_1_1);
    EXPECT_GT(d.iMaxSockets, 0);
    EXPECT_EQ(d.lpVendorInfo[0] | d.lpVendorInfo[1], 0);

    // Startups are counted; the last cleanup closes what is left open.
    SOCKET s = ws->socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    EXPECT_EQ(ws->WSACleanup(), 0);
    EXPECT_EQ(ws->closesocket(s), 0);
    s = ws->socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    EXPECT_EQ(ws->WSACleanup(), 0);
    EXPECT_EQ(ws->closesocket(s), SOCKET_ERROR);
    // Not WSAENOTSOCK: the startup check comes before the handle is looked at.
    EXPECT_EQ(Error(), WSANOTINITIALISED);
}

TEST_F(Winsock, BadHandlesFailAsNotASocket) {
    SOCKET closed = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ASSERT_EQ(ws->closesocket(closed), 0);
    char buf[4];
    uint32_t n;
    int16_t len = 16;
    SOCKADDR_IN r = Record(kLoopback, 1);
    // Each entry reduces its call to whether it reported failure, because accept signals that with
    // INVALID_SOCKET and the others with SOCKET_ERROR. The other arguments stay fixed, so the
    // handle is what varies.
    std::vector<std::function<bool(SOCKET)>> calls = {
        [&](SOCKET s) { return ws->WSAAsyncSelect(s, win.Handle(), kMsg, FD_READ) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->ioctlsocket(s, WS_FIONREAD, &n) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->bind(s, &r, 16) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->listen(s, 0) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->accept(s, &r, &len) == INVALID_SOCKET; },
        [&](SOCKET s) { return ws->connect(s, &r, 16) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->send(s, buf, 4, 0) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->sendto(s, buf, 4, 0, &r, 16) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->recv(s, buf, 4, 0) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->recvfrom(s, buf, 4, 0, &r, &len) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->getsockname(s, &r, &len) == SOCKET_ERROR; },
        [&](SOCKET s) { return ws->closesocket(s) == SOCKET_ERROR; },
    };
    // 0 and INVALID_SOCKET are never valid handles, 0x7FFF was not given out here, and the last
    // one was valid until it was closed.
    for (SOCKET bad : {SOCKET(0), INVALID_SOCKET, SOCKET(0x7FFF), closed})
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_TRUE(calls[i](bad)) << "call " << i << " handle " << bad;
            EXPECT_EQ(Error(), WSAENOTSOCK) << "call " << i << " handle " << bad;
        }
}

TEST_F(Winsock, HandlesRunRoundRobinSoAClosedOneIsNotReusedAtOnce) {
    std::vector<SOCKET> seen;
    // Closing each socket before opening the next gives the library the chance to reuse the
    // handle, which is what must not happen. A late message for an old socket could otherwise be
    // taken for the new one.
    for (int i = 0; i < 5; ++i) {
        SOCKET s = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_NE(s, 0);
        for (SOCKET old : seen)
            EXPECT_NE(s, old);
        seen.push_back(s);
        ws->closesocket(s);
    }
}

TEST_F(Winsock, AcceptedSocketInheritsWindowMessageAndSelection) {
    uint16_t port;
    // Only FD_ACCEPT | FD_CONNECT, as the library selects at creation: no reads are reported.
    SOCKET quiet = Listener(FD_ACCEPT | FD_CONNECT, &port);
    int peer1 = RawConnect(port);
    ASSERT_TRUE(WaitFor(quiet, FD_ACCEPT));
    SOCKADDR_IN from{};
    int16_t len = 16;
    SOCKET a1 = ws->accept(quiet, &from, &len);
    ASSERT_NE(a1, INVALID_SOCKET);
    EXPECT_EQ(from.sin_addr, kLoopback);
    // The port in the record is in network order, and it names the peer's own end of the
    // connection.
    EXPECT_EQ(ws->wsNtohs(from.sin_port), PortOf(peer1));

    SOCKET loud = Listener(FD_ACCEPT | FD_READ, &port);
    int peer2 = RawConnect(port);
    ASSERT_TRUE(WaitFor(loud, FD_ACCEPT));
    SOCKET a2 = ws->accept(loud, nullptr, nullptr);
    ASSERT_NE(a2, INVALID_SOCKET);

    ASSERT_EQ(::send(peer1, "x", 1, 0), 1);
    ASSERT_EQ(::send(peer2, "y", 1, 0), 1);
    // The byte for the quiet socket was sent first, so once this event is in, a short extra pump
    // is enough to show that the quiet one posts nothing.
    EXPECT_TRUE(WaitFor(a2, FD_READ));
    PumpFor(50);
    EXPECT_EQ(Count(a1, FD_READ), 0u);
    // A second connection waits for the next accept; a would-block accept keeps it armed.
    EXPECT_EQ(ws->accept(loud, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(Error(), WSAEWOULDBLOCK);
    int peer3 = RawConnect(port);
    // The first event was for the second peer. This one shows that the failed accept did not stop
    // later announcements.
    EXPECT_TRUE(WaitFor(loud, FD_ACCEPT, 2));
    for (int fd : {peer1, peer2, peer3})
        ::close(fd);
}

TEST_F(Winsock, ReadIsPostedOnArrivalAgainAfterARecvThatLeavesDataAndOnceAtTheEnd) {
    auto [s, peer] = Connection(FD_READ);
    ASSERT_EQ(::send(peer, "0123456789", 10, 0), 10);
    ASSERT_TRUE(WaitFor(s, FD_READ, 1));
    PumpFor(30);
    EXPECT_EQ(Count(s, FD_READ), 1u); // not again until a recv
    uint32_t n = 0;
    EXPECT_EQ(ws->ioctlsocket(s, WS_FIONREAD, &n), 0);
    EXPECT_EQ(n, 10u);
    char buf[16];
    // Takes 4 of the 10 bytes. The 6 left behind cause the second FD_READ, and the next recv
    // empties the socket, so no third one follows.
    EXPECT_EQ(ws->recv(s, buf, 4, 0), 4);
    ASSERT_TRUE(WaitFor(s, FD_READ, 2));
    EXPECT_EQ(ws->recv(s, buf, 16, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    PumpFor(30);
    EXPECT_EQ(Count(s, FD_READ), 2u);
    // An empty but open connection is an error with WSAEWOULDBLOCK. A result of 0 is kept for the
    // end of the stream.
    EXPECT_EQ(ws->recv(s, buf, 16, 0), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSAEWOULDBLOCK);

    // The end of the stream is readable: one more FD_READ, recv gives 0, then silence.
    ::close(peer);
    ASSERT_TRUE(WaitFor(s, FD_READ, 3));
    EXPECT_EQ(ws->recv(s, buf, 16, 0), 0);
    PumpFor(50);
    EXPECT_EQ(Count(s, FD_READ), 3u);
    // The end is lasting: a further recv gives 0 again rather than an error.
    EXPECT_EQ(ws->recv(s, buf, 16, 0), 0);
}

TEST_F(Winsock, SelectionReplacesTheLastAndPostsAtOnceWhatAlreadyHolds) {
    auto [s, peer] = Connection(0);
    // The socket inherited FD_ACCEPT from its listener; a selection of 0 clears that too.
    ASSERT_EQ(ws->WSAAsyncSelect(s, win.Handle(), kMsg, 0), 0);
    ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
    PumpFor(30);
    EXPECT_EQ(Count(s, FD_READ), 0u);
    ASSERT_EQ(ws->WSAAsyncSelect(s, win.Handle(), kMsg, FD_READ), 0);
    MSG m;
    // The queue is read directly, without waiting in the loop, so the message must have been
    // posted inside WSAAsyncSelect. Taking it here also keeps it out of the recorded events.
    ASSERT_TRUE(PeekMessage(&m, win.Handle(), kMsg, kMsg, PM_REMOVE)); // already queued
    EXPECT_EQ(m.wParam, s);
    // The low word is the event and the high word the error, so equality with FD_READ also says
    // that the error is 0.
    EXPECT_EQ(m.lParam, FD_READ);
    EXPECT_EQ(ws->WSAAsyncSelect(s, 0x7777, kMsg, FD_READ), SOCKET_ERROR); // no such window
    EXPECT_EQ(Error(), WSAEINVAL);
    ::close(peer);
}

TEST_F(Winsock, ConnectCompletesThroughEventsOrReportsRefusal) {
    uint16_t port;
    int listener = RawListener(&port);
    SOCKET s = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    // Selected before the connect, so that its completion is sure to be reported to the window.
    ws->WSAAsyncSelect(s, win.Handle(), kMsg, FD_CONNECT | FD_WRITE);
    SOCKADDR_IN r = Record(kLoopback, port);
    int16_t c = ws->connect(s, &r, 16);
    // A loopback connect may finish at once or still be under way, and both are accepted.
    EXPECT_TRUE(c == 0 || Error() == WSAEWOULDBLOCK);
    ASSERT_TRUE(WaitFor(s, FD_CONNECT));
    EXPECT_TRUE(WaitFor(s, FD_WRITE));
    // FD_CONNECT has to come before FD_WRITE, and with error 0.
    EXPECT_EQ(Events().front(), (Event{s, FD_CONNECT, 0}));
    int16_t len = 16;
    SOCKADDR_IN local{};
    // The socket was never bound; the host gave it a local address when it connected.
    EXPECT_EQ(ws->getsockname(s, &local, &len), 0);
    EXPECT_EQ(local.sin_addr, kLoopback);

    SOCKET refused = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ws->WSAAsyncSelect(refused, win.Handle(), kMsg, FD_CONNECT);
    r = Record(kLoopback, ClosedPort());
    // The result is not checked, because the refusal is expected in the error word of the event.
    ws->connect(refused, &r, 16);
    ASSERT_TRUE(WaitFor(refused, FD_CONNECT));
    // The list still holds the events of the first socket, so they are filtered by handle.
    for (auto& e : Events())
        if (e.handle == refused) {
            EXPECT_EQ(e.error, WSAECONNREFUSED);
        }
    ::close(listener);
}

TEST_F(Winsock, HostErrorsMapToWindowsSocketsCodes) {
    uint16_t port;
    // Stays open through the cases, because the first one needs its port to be taken.
    SOCKET l = Listener(0, &port);
    SOCKET stream = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    SOCKET dgram = ws->socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    SOCKADDR_IN inUse = Record(kLoopback, port), any = Record(0, 0), none = Record(0, 9);
    char buf[64] = {};
    // The cases share two sockets and run in order. The failed binds must leave the stream socket
    // unbound, or the later listen case would not give WSAEINVAL. Protocol 17 is UDP, which does
    // not fit a stream socket.
    struct Case {
        const char* what;
        std::function<bool()> call;
        int16_t error;
    } cases[] = {
        {"bind in use", [&] { return ws->bind(stream, &inUse, 16) == SOCKET_ERROR; }, WSAEADDRINUSE},
        {"short record", [&] { return ws->bind(stream, &any, 8) == SOCKET_ERROR; }, WSAEFAULT},
        {"recv unconnected", [&] { return ws->recv(stream, buf, 4, 0) == SOCKET_ERROR; },
         WSAENOTCONN},
        {"listen unbound", [&] { return ws->listen(stream, 0) == SOCKET_ERROR; }, WSAEINVAL},
        {"listen datagram", [&] { return ws->listen(dgram, 0) == SOCKET_ERROR; }, WSAEOPNOTSUPP},
        {"connect to any", [&] { return ws->connect(stream, &none, 16) == SOCKET_ERROR; },
         WSAEADDRNOTAVAIL},
        {"family", [&] { return ws->socket(23, WS_SOCK_STREAM, 0) == INVALID_SOCKET; },
         WSAEAFNOSUPPORT},
        {"type", [&] { return ws->socket(WS_AF_INET, 5, 0) == INVALID_SOCKET; },
         WSAESOCKTNOSUPPORT},
        {"protocol", [&] { return ws->socket(WS_AF_INET, WS_SOCK_STREAM, 17) == INVALID_SOCKET; },
         WSAEPROTONOSUPPORT},
        {"negative length", [&] { return ws->send(dgram, buf, -1, 0) == SOCKET_ERROR; },
         WSAEINVAL},
        {"accept not listening", [&] { return ws->accept(stream, nullptr, nullptr) == INVALID_SOCKET; },
         WSAEINVAL},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(c.call()) << c.what;
        // Has to follow its own call directly, since the next one may replace the last error.
        EXPECT_EQ(Error(), c.error) << c.what;
    }
    ws->closesocket(l);
}

TEST_F(Winsock, ResetPeerGivesConnectionResetAndAClosePostsItsError) {
    auto [s, peer] = Connection(FD_READ | FD_CLOSE);
    RawReset(peer);
    ASSERT_TRUE(WaitFor(s, FD_CLOSE));
    for (auto& e : Events())
        if (e.code == FD_CLOSE) {
            EXPECT_EQ(e.error, WSAECONNRESET);
        }
    // A reset is also posted as readable, so a program that only watches FD_READ calls recv and
    // learns the error there.
    EXPECT_TRUE(WaitFor(s, FD_READ));
    char buf[8];
    EXPECT_EQ(ws->recv(s, buf, 8, 0), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSAECONNRESET);
    // The error lasts: a send after the failed recv reports the same reset.
    EXPECT_EQ(ws->send(s, buf, 8, 0), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSAECONNRESET);
    PumpFor(50); // a dead connection posts nothing more
    EXPECT_EQ(Count(s, FD_CLOSE), 1u);
}

TEST_F(Winsock, ConnectionsEndedByThePeerButLeftOpenLeaveTheLoopIdle) {
    // Both handles stay open after their peers have gone. The host goes on reporting such sockets
    // as ready, and a loop that kept watching them would never rest.
    auto [ended, peer1] = Connection(FD_READ | FD_WRITE | FD_CLOSE);
    auto [reset, peer2] = Connection(FD_READ | FD_WRITE | FD_CLOSE);
    ::close(peer1);
    RawReset(peer2);
    ASSERT_TRUE(WaitFor(ended, FD_CLOSE));
    ASSERT_TRUE(WaitFor(reset, FD_CLOSE));
    // Over 500 ms this allows about 25 ms of processor time.
    EXPECT_LT(CpuShareWhilePumping(500), 0.05);
}

TEST_F(Winsock, DatagramsCarryTheirSenderAndTooLongOnesAreReported) {
    SOCKET a = ws->socket(WS_AF_INET, WS_SOCK_DGRAM, 0), b = ws->socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
    SOCKADDR_IN r = Record(kLoopback, 0);
    ASSERT_EQ(ws->bind(a, &r, 16), 0);
    ASSERT_EQ(ws->bind(b, &r, 16), 0);
    int16_t len = 16;
    SOCKADDR_IN ra{}, rb{};
    ws->getsockname(a, &ra, &len);
    ws->getsockname(b, &rb, &len);
    ws->WSAAsyncSelect(b, win.Handle(), kMsg, FD_READ);
    EXPECT_EQ(ws->sendto(a, "datagram", 8, 0, &rb, 16), 8);
    ASSERT_TRUE(WaitFor(b, FD_READ));
    char buf[16];
    SOCKADDR_IN from{};
    len = 16;
    EXPECT_EQ(ws->recvfrom(b, buf, sizeof buf, 0, &from, &len), 8);
    // Both ports are in network order, so they compare without conversion.
    EXPECT_EQ(from.sin_port, ra.sin_port);
    EXPECT_EQ(from.sin_addr, kLoopback);

    EXPECT_EQ(ws->sendto(a, "a longer datagram", 17, 0, &rb, 16), 17);
    ASSERT_TRUE(WaitFor(b, FD_READ, 2));
    // Cleared so that the port check below shows that the failed call still filled the sender in.
    from = {};
    // The datagram has 17 bytes and the buffer takes 4. The rest is not kept for a later call, as
    // the would-block result below shows.
    EXPECT_EQ(ws->recvfrom(b, buf, 4, 0, &from, &len), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSAEMSGSIZE);
    EXPECT_EQ(from.sin_port, ra.sin_port); // the sender is known even so
    EXPECT_EQ(ws->recvfrom(b, buf, sizeof buf, 0, &from, &len), SOCKET_ERROR); // it was dropped
    EXPECT_EQ(Error(), WSAEWOULDBLOCK);
}

TEST_F(Winsock, SendsArePartialUnderTheCapAndFullWithout) {
    Load({{"WIN16_STACK_SENDCAP", "100"}});
    auto [s, peer] = Connection(0);
    char data[300] = {};
    EXPECT_EQ(ws->send(s, data, 300, 0), 100);
    // Replaces the capped library, whose cleanup closes the first connection's handle; the plain
    // peer stays open until the end. Without the setting all 300 bytes go in one send.
    Load({});
    auto [t, peer2] = Connection(0);
    EXPECT_EQ(ws->send(t, data, 300, 0), 300);
    ::close(peer);
    ::close(peer2);
}

TEST_F(Winsock, FullSendWouldBlockThenPostsWrite) {
    auto [s, peer] = Connection(FD_WRITE);
    ASSERT_TRUE(WaitFor(s, FD_WRITE)); // once the connection can take data
    // 16384 fits the int16_t length and result; a length that wrapped to a negative value would be
    // refused.
    std::vector<char> data(16384);
    int16_t r;
    while ((r = ws->send(s, data.data(), 16384, 0)) > 0) {
    }
    // The loop ends on any failure, so this confirms that it was a full connection and not a
    // broken one.
    EXPECT_EQ(Error(), WSAEWOULDBLOCK);
    while (::recv(peer, data.data(), data.size(), MSG_DONTWAIT) > 0) {
    }
    // The first FD_WRITE came when the connection was ready, and the sends that succeeded added
    // none. The second needs both the failed send and the room made by the peer's reads.
    EXPECT_TRUE(WaitFor(s, FD_WRITE, 2));
    ::close(peer);
}

TEST_F(Winsock, TraceHasOneLinePerCallWithArgumentsAndResult) {
    std::string path = TempPath("winsock-trace");
    ::unlink(path.c_str());
    // This load also calls WSAStartup, which is why that call is the first line expected in the
    // trace.
    Load({{"WIN16_WINSOCK_TRACE", path}});
    SOCKET s = ws->socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    ws->WSAAsyncSelect(s, win.Handle(), kMsg, FD_ACCEPT | FD_CONNECT);
    SOCKADDR_IN r = Record(0, 0);
    ws->bind(s, &r, 16);
    char buf[4];
    // Made on an unconnected socket on purpose, to show how a failure is traced: the result, then
    // the error in brackets, where 10057 is WSAENOTCONN.
    ws->recv(s, buf, 4, 0);
    ws->closesocket(s);
    char window[8];
    std::snprintf(window, sizeof window, "0x%04X", win.Handle());
    // The handle is taken from the socket call and not assumed. 0x18 is FD_ACCEPT, 0x08, together
    // with FD_CONNECT, 0x10.
    std::vector<std::string> want = {
        "WSAStartup(0x0101, data) = 0",
        "socket(2, 1, 0) = " + std::to_string(s),
        "WSAAsyncSelect(" + std::to_string(s) + ", " + window + ", 0x0602, 0x18) = 0",
        "bind(" + std::to_string(s) + ", {2, 0, 0.0.0.0}, 16) = 0",
        "recv(" + std::to_string(s) + ", buf, 4, 0) = -1 [10057]",
        "closesocket(" + std::to_string(s) + ") = 0",
    };
    EXPECT_EQ(ReadLines(path), want);
    ::unlink(path.c_str());
}

TEST_F(Winsock, HostNameResolvesToTheHostAddressSettingWithoutLookups) {
    Load({{"WIN16_STACK_HOSTADDR", "10.9.8.7"}});
    char name[256];
    ASSERT_EQ(ws->gethostname(name, 255), 0);
    // One byte has no space for a name and its terminator, so the call fails instead of cutting
    // the name short.
    EXPECT_EQ(ws->gethostname(name, 1), SOCKET_ERROR);
    EXPECT_EQ(Error(), WSAEFAULT);
    HOSTENT* e = ws->gethostbyname(name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->h_addrtype, WS_AF_INET);
    EXPECT_EQ(e->h_length, 4);
    EXPECT_EQ(std::memcmp(e->h_addr_list[0], "\x0A\x09\x08\x07", 4), 0);
    // The address list ends with a null pointer, so there is exactly one address.
    EXPECT_EQ(e->h_addr_list[1], nullptr);
    // The pointer is reused: Windows Sockets allows the next lookup to overwrite an earlier
    // result, so each one is checked before another call.
    e = ws->gethostbyname("192.168.1.2");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::memcmp(e->h_addr_list[0], "\xC0\xA8\x01\x02", 4), 0);
    // Names under .invalid are reserved and never resolve, so the result does not depend on the
    // network.
    EXPECT_EQ(ws->gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(Error(), WSAHOST_NOT_FOUND);

    struct {
        const char* text;
        uint32_t net;
    } addrs[] = {{"127.0.0.1", kLoopback}, {"10.0.0.255", htonl(0x0A0000FF)},
                 {"1.2.3", WS_INADDR_NONE}, {"256.1.1.1", WS_INADDR_NONE},
                 {"1.2.3.4 ", WS_INADDR_NONE}, {"", WS_INADDR_NONE},
                 {"1..2.3", WS_INADDR_NONE}, {nullptr, WS_INADDR_NONE}};
    for (auto& a : addrs)
        EXPECT_EQ(ws->inet_addr(a.text), a.net) << (a.text ? a.text : "null");
    uint16_t n = ws->wsHtons(0x1234);
    // The bytes must lie in memory as 12 34. On a little-endian host the number itself is then
    // 0x3412, and ntohs turns it back into 0x1234.
    EXPECT_EQ(std::memcmp(&n, "\x12\x34", 2), 0);
    EXPECT_EQ(ws->wsNtohs(n), 0x1234);
}

} // namespace
