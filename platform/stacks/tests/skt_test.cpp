// SOCKET.DLL over real loopback sockets, entered only through its export table.
#include <cstring>
#include <memory>

#include "stack_fixture.h"
#include "stacks/skt.h"

namespace {

using namespace stacktest;

// Drives the loaded library through pointers taken from its exports, with plain host sockets as
// the other end, and checks results, posted events and trace lines. The fixture loads the library
// under a set of environment settings, and its helpers bind sockets to the test window and build
// accepted connections. Events arrive as messages to that window, so they count only once a wait
// or a pump has dispatched them, and counts add up per handle over the whole test. The pointers
// lead into the library, so a reload drops them before it unloads the old one.
struct Api {
    // Proc records a failure for a missing export but does not stop, so a single load names all
    // the missing ones.
    explicit Api(const Library& l)
        : setup(l.Proc<PFN_skt_setup>("skt_setup")),
          slip_dialup(l.Proc<PFN_skt_slip_dialup>("skt_slip_dialup")),
          slip_hangup(l.Proc<PFN_skt_slip_hangup>("skt_slip_hangup")),
          convert(l.Proc<PFN_skt_convert>("skt_convert")),
          socket(l.Proc<PFN_skt_socket>("skt_socket")), setopt(l.Proc<PFN_skt_setopt>("skt_setopt")),
          peek(l.Proc<PFN_skt_peek>("skt_peek")), bind(l.Proc<PFN_skt_bind>("skt_bind")),
          listen(l.Proc<PFN_skt_listen>("skt_listen")), accept(l.Proc<PFN_skt_accept>("skt_accept")),
          connect(l.Proc<PFN_skt_connect>("skt_connect")), send(l.Proc<PFN_skt_send>("skt_send")),
          sendto(l.Proc<PFN_skt_sendto>("skt_sendto")), recv(l.Proc<PFN_skt_recv>("skt_recv")),
          recvfrom(l.Proc<PFN_skt_recvfrom>("skt_recvfrom")),
          close(l.Proc<PFN_skt_close>("skt_close")), getname(l.Proc<PFN_skt_getname>("skt_getname")),
          to_net(l.Proc<PFN_skt_htonl>("skt_htonl")), select(l.Proc<PFN_skt_select>("skt_select")) {}
    // Several members share names with host functions. In the tests a call through skt-> enters
    // the library, and one written with :: reaches the host.
    PFN_skt_setup setup;
    PFN_skt_slip_dialup slip_dialup;
    PFN_skt_slip_hangup slip_hangup;
    PFN_skt_convert convert;
    PFN_skt_socket socket;
    PFN_skt_setopt setopt;
    PFN_skt_peek peek;
    PFN_skt_bind bind;
    PFN_skt_listen listen;
    PFN_skt_accept accept;
    PFN_skt_connect connect;
    PFN_skt_send send;
    PFN_skt_sendto sendto;
    PFN_skt_recv recv;
    PFN_skt_recvfrom recvfrom;
    PFN_skt_close close;
    PFN_skt_getname getname;
    PFN_skt_htonl to_net; // htonl is a macro of the host
    PFN_skt_select select;
};

// The address must already be in network order, while the port is a plain number: port 80 is
// stored as 80. The fixture header has a window procedure of the same name, and the arguments pick
// the overload.
SKTADDR Record(uint32_t net, uint16_t port) {
    SKTADDR r{};
    r.family = SKT_AF_INET;
    r.port = port;
    r.address = net;
    return r;
}

// Bytes 7F 00 00 01 in memory, so it compares directly with the addresses that accept and recvfrom
// give.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class Skt : public ::testing::Test {
protected:
    void SetUp() override { Load({}); }
    // The order matters: pointers go first, then the library they lead into, and the new settings
    // must be in the environment before the library loads, because it reads them then.
    void Load(std::initializer_list<std::pair<const char*, std::string>> vars) {
        skt.reset();
        lib.reset();
        settings = std::make_unique<Settings>(vars);
        lib = std::make_unique<Library>("SOCKET.DLL");
        // A failed assertion returns from Load only. When SetUp made the call, googletest then
        // skips the test body.
        ASSERT_TRUE(lib->Loaded());
        skt = std::make_unique<Api>(*lib);
    }

    int16_t Socket(int16_t type) {
        // The protocol has to match the type; a stream socket asked for with the UDP protocol is
        // refused.
        return skt->socket(SKT_AF_INET, type, type == SKT_STREAM ? SKT_PROTO_TCP : SKT_PROTO_UDP);
    }

    // A bound socket whose events go to the test window.
    int16_t Bound(int16_t type, uint32_t net = kLoopback, uint16_t port = 0) {
        int16_t s = Socket(type);
        SKTADDR r = Record(net, port);
        // Bind is also where the socket gets its window and message. Port 0 lets the host pick a
        // free port, and 16 is the length of the address record; 8 would give SKT_EFAULT.
        EXPECT_EQ(skt->bind(s, &r, 16, win.Handle(), kMsg), 0);
        return s;
    }

    uint16_t PortOfSocket(int16_t s) {
        SKTADDR r{};
        EXPECT_EQ(skt->getname(s, &r), 0);
        return r.port;
    }

    // An accepted connection and its plain peer.
    std::pair<int16_t, int> Connection() {
        int16_t l = Bound(SKT_STREAM);
        EXPECT_EQ(skt->listen(l, 0), 0);
        int peer = RawConnect(PortOfSocket(l));
        // An accept with nothing pending gives SKT_EWOULDBLOCK, so the connection has to be
        // announced first.
        EXPECT_TRUE(WaitFor(l, SKT_EV_PENDING));
        SKTADDR from{};
        int16_t len = 16;
        int16_t a = skt->accept(l, &from, &len);
        EXPECT_GT(a, 0);
        EXPECT_EQ(from.address, kLoopback);
        // The address from accept is the peer's own end, so its port must equal the one the host
        // reports for the peer.
        EXPECT_EQ(from.port, PortOf(peer));
        // The accepted socket does not depend on its listener, which is no longer needed.
        skt->close(l);
        return {a, peer};
    }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Library> lib;
    std::unique_ptr<Api> skt;
    // Declared last, so it is destroyed first: the window goes and its queue is drained while the
    // library is still loaded. Its constructor clears the shared event list, which starts each
    // test at zero.
    Window win;
};

TEST_F(Skt, ListenerAnnouncesConnectionsAndAcceptedHandlesInheritTheWindow) {
    auto [s, peer] = Connection();
    ASSERT_EQ(::send(peer, "0123456789", 10, 0), 10);
    ASSERT_TRUE(WaitFor(s, SKT_EV_DATA));
    char buf[16];
    // A peek shows the data without taking it and without announcing it again.
    EXPECT_EQ(skt->peek(s, buf, 1, nullptr), 1);
    // Gives a wrongly repeated announcement time to arrive; without the pump the count would prove
    // nothing.
    PumpFor(30);
    EXPECT_EQ(Count(s, SKT_EV_DATA), 1u);
    // A receive that leaves data announces it again.
    EXPECT_EQ(skt->recv(s, buf, 4), 4);
    // Counts are cumulative. The first event came with the 10 bytes, the second because taking 4
    // left 6.
    ASSERT_TRUE(WaitFor(s, SKT_EV_DATA, 2));
    EXPECT_EQ(skt->recv(s, buf, 16), 6);
    EXPECT_EQ(skt->recv(s, buf, 16), 0); // nothing yet
    EXPECT_EQ(skt->peek(s, buf, 1, nullptr), 0);
    // With nothing to read on an open connection, select answers with an error code where peek and
    // recv give 0.
    EXPECT_EQ(skt->select(s, SKT_SELECT_READ, nullptr), SKT_ETIMEDOUT);

    // The end of the stream: "closed", and every receive is negative from then on.
    ::close(peer);
    ASSERT_TRUE(WaitFor(s, SKT_EV_CLOSED));
    EXPECT_EQ(skt->recv(s, buf, 16), SKT_ENOTCONN);
    EXPECT_EQ(skt->peek(s, buf, 1, nullptr), SKT_ENOTCONN);
    EXPECT_EQ(skt->recv(s, buf, 0), 0); // an empty request stays legal
    PumpFor(50);
    // The calls made after the end must not announce it again. The data count stays at 2, so the
    // end of the stream is not reported as data either.
    EXPECT_EQ(Count(s, SKT_EV_CLOSED), 1u);
    EXPECT_EQ(Count(s, SKT_EV_DATA), 2u);
}

TEST_F(Skt, ResetAndRefusalAreReportedAsResets) {
    auto [s, peer] = Connection();
    RawReset(peer);
    ASSERT_TRUE(WaitFor(s, SKT_EV_RESET));
    char buf[4];
    EXPECT_EQ(skt->recv(s, buf, 4), SKT_ECONNRESET);
    // The reset is not used up by the first call that reports it: send and select still see it
    // after recv.
    EXPECT_EQ(skt->send(s, buf, 4), SKT_ECONNRESET);
    EXPECT_EQ(skt->select(s, SKT_SELECT_WRITE, nullptr), SKT_ECONNRESET);

    int16_t c = Bound(SKT_STREAM);
    SKTADDR to = Record(kLoopback, ClosedPort());
    // The refusal does not show in this result. It comes later as an event, and no connected event
    // may come before it.
    EXPECT_EQ(skt->connect(c, &to, 16), 0); // under way
    ASSERT_TRUE(WaitFor(c, SKT_EV_RESET));
    EXPECT_EQ(Count(c, SKT_EV_CONNECTED), 0u);
}

TEST_F(Skt, ConnectionsEndedByThePeerButLeftOpenLeaveTheLoopIdle) {
    // Neither library handle is closed here. The host keeps reporting an ended socket as readable,
    // so a loop that went on watching it would spin.
    auto [ended, peer1] = Connection();
    auto [reset, peer2] = Connection();
    ::close(peer1);
    RawReset(peer2);
    ASSERT_TRUE(WaitFor(ended, SKT_EV_CLOSED));
    ASSERT_TRUE(WaitFor(reset, SKT_EV_RESET));
    // 0.05 of one CPU over 500 ms is about 25 ms of processor time.
    EXPECT_LT(CpuShareWhilePumping(500), 0.05);
}

TEST_F(Skt, ConnectIsAnnouncedAndRoomIsReportedUpTo32767) {
    uint16_t port;
    // The host completes connections from the listen backlog, so the connect below is announced
    // before anything is accepted.
    int listener = RawListener(&port);
    int16_t s = Bound(SKT_STREAM);
    EXPECT_EQ(skt->select(s, SKT_SELECT_WRITE, nullptr), SKT_ENOTCONN);
    SKTADDR to = Record(skt->convert("127.0.0.1"), port);
    ASSERT_EQ(skt->connect(s, &to, 16), 0);
    ASSERT_TRUE(WaitFor(s, SKT_EV_CONNECTED));
    uint32_t zero = 0;
    int16_t room = skt->select(s, SKT_SELECT_WRITE, &zero);
    EXPECT_GT(room, 0);
    // The room comes back in an int16_t, which cannot hold more than 32767.
    EXPECT_LE(room, SKT_SELECT_MAX);
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Fill the connection: the send that moves nothing returns 0, select says none, and room
    // is announced once the peer reads.
    std::vector<char> data(32767);
    while (skt->send(s, data.data(), 32767) > 0) {
    }
    // The loop also ends on a negative result; this shows that it ended because the connection was
    // full.
    EXPECT_EQ(skt->send(s, data.data(), 32767), 0);
    EXPECT_EQ(skt->select(s, SKT_SELECT_WRITE, &zero), SKT_ETIMEDOUT);
    // Filling may already have announced room, so the wait below asks for one event beyond this
    // count.
    size_t before = Count(s, SKT_EV_ROOM);
    while (::recv(peer, data.data(), data.size(), MSG_DONTWAIT) > 0) {
    }
    EXPECT_TRUE(WaitFor(s, SKT_EV_ROOM, before + 1));
    EXPECT_GT(skt->select(s, SKT_SELECT_WRITE, &zero), 0);
    ::close(peer);
    ::close(listener);
}

TEST_F(Skt, SendsArePartialUnderTheCapAndAnnounceRoom) {
    Load({{"WIN16_STACK_SENDCAP", "100"}});
    auto [s, peer] = Connection();
    char data[300] = {};
    // The cap of 100 takes 100 of the 300 bytes. The 200 left unsent are why room is announced.
    EXPECT_EQ(skt->send(s, data, 300), 100);
    EXPECT_TRUE(WaitFor(s, SKT_EV_ROOM));
    EXPECT_EQ(skt->send(s, data, 100), 100); // a send that moves everything announces nothing
    PumpFor(30);
    EXPECT_EQ(Count(s, SKT_EV_ROOM), 1u);
    char got[300];
    // MSG_PEEK leaves the bytes queued, so a later poll sees both sends together as 200. A plain
    // receive could take 100 each time and never match.
    EXPECT_TRUE(PumpUntil([&] { return ::recv(peer, got, 300, MSG_DONTWAIT | MSG_PEEK) == 200; }));
    ::close(peer);
}

TEST_F(Skt, AddressesKeepNetworkOrderAndNameGivesTheHostAddressInHostOrder) {
    Load({{"WIN16_STACK_HOSTADDR", "10.1.2.3"}});
    uint32_t a = skt->convert("10.1.2.3");
    // Comparing bytes in memory checks network order whatever the byte order of the host.
    EXPECT_EQ(std::memcmp(&a, "\x0A\x01\x02\x03", 4), 0);
    EXPECT_EQ(skt->convert("10.1.2"), SKT_ADDR_NONE);
    EXPECT_EQ(skt->convert(nullptr), SKT_ADDR_NONE);

    // Bound to any address: the name is the host address, and htonl of it is network order.
    int16_t s = Bound(SKT_DATAGRAM, 0, 0);
    SKTADDR name{};
    ASSERT_EQ(skt->getname(s, &name), 0);
    EXPECT_EQ(name.address, 0x0A010203u);
    uint32_t local = skt->to_net(name.address);
    EXPECT_EQ(local, a);
    EXPECT_NE(name.port, 0);

    // A datagram goes to the address as given, port as a plain number, and the sender comes
    // back the same way.
    uint16_t port;
    int peer = RawUdp(&port);
    SKTADDR to = Record(skt->convert("127.0.0.1"), port);
    EXPECT_EQ(skt->sendto(s, "hello", 5, &to), 5);
    char buf[16];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ASSERT_EQ(::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 5);
    EXPECT_EQ(ntohs(from.sin_port), name.port);
    sockaddr_in back = Loopback(name.port);
    ASSERT_EQ(::sendto(peer, "reply!", 6, 0, reinterpret_cast<sockaddr*>(&back), sizeof back), 6);
    ASSERT_TRUE(WaitFor(s, SKT_EV_DATA));
    SKTADDR sender{};
    EXPECT_EQ(skt->recvfrom(s, buf, sizeof buf, &sender), 6);
    EXPECT_EQ(sender.port, port);
    EXPECT_EQ(sender.address, kLoopback);

    // An empty datagram does not hide the one behind it from a peek.
    ASSERT_EQ(::sendto(peer, "", 0, 0, reinterpret_cast<sockaddr*>(&back), sizeof back), 0);
    ASSERT_EQ(::sendto(peer, "abc", 3, 0, reinterpret_cast<sockaddr*>(&back), sizeof back), 3);
    ASSERT_TRUE(WaitFor(s, SKT_EV_DATA, 2));
    // Cleared so that the port check below shows that the peek itself filled the sender in.
    sender = {};
    EXPECT_EQ(skt->peek(s, buf, 1, &sender), 1);
    EXPECT_EQ(sender.port, port);
    // All 3 bytes are still there, so the peek took nothing from the datagram.
    EXPECT_EQ(skt->recvfrom(s, buf, sizeof buf, &sender), 3);
    ::close(peer);
}

TEST_F(Skt, BadHandlesGiveErrorResults) {
    int16_t closed = Socket(SKT_STREAM);
    ASSERT_GT(closed, 0);
    ASSERT_EQ(skt->close(closed), 0);
    char buf[4];
    int16_t len = 16;
    uint32_t zero = 0;
    SKTADDR r = Record(kLoopback, 1);
    // The other arguments stay the same, so the handle is what varies. setopt is left out because
    // handle 0 is valid there.
    std::vector<std::function<int16_t(int16_t)>> calls = {
        [&](int16_t s) { return skt->peek(s, buf, 1, &r); },
        [&](int16_t s) { return skt->bind(s, &r, 16, win.Handle(), kMsg); },
        [&](int16_t s) { return skt->listen(s, 0); },
        [&](int16_t s) { return skt->accept(s, &r, &len); },
        [&](int16_t s) { return skt->connect(s, &r, 16); },
        [&](int16_t s) { return skt->send(s, buf, 4); },
        [&](int16_t s) { return skt->sendto(s, buf, 4, &r); },
        [&](int16_t s) { return skt->recv(s, buf, 4); },
        [&](int16_t s) { return skt->recvfrom(s, buf, 4, &r); },
        [&](int16_t s) { return skt->close(s); },
        [&](int16_t s) { return skt->getname(s, &r); },
        [&](int16_t s) { return skt->select(s, SKT_SELECT_WRITE, &zero); },
    };
    // Covers a negative handle, the stack's own 0, the largest int16_t, and a handle that was
    // valid until it was closed.
    for (int16_t bad : {int16_t(-1), int16_t(0), int16_t(0x7FFF), closed})
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](bad), SKT_ENOTSOCK) << "call " << i << " handle " << bad;
    // Handle 0 is the stack: only the blocking hook is set there.
    EXPECT_EQ(skt->setopt(SKT_STACK, SKT_OPT_BLOCKHOOK, 1), 0);
    EXPECT_EQ(skt->setopt(SKT_STACK, SKT_OPT_NOTIFY, 1), SKT_EINVAL);
    EXPECT_EQ(skt->setopt(closed, SKT_OPT_NOTIFY, 1), SKT_ENOTSOCK);
}

TEST_F(Skt, HandlesRunRoundRobinFromOneAndErrorsAreNegative) {
    std::vector<int16_t> seen;
    // Each socket is closed before the next is opened, so a library that reused the lowest free
    // handle would return the same one every time.
    for (int i = 0; i < 5; ++i) {
        int16_t s = Socket(i % 2 ? SKT_STREAM : SKT_DATAGRAM);
        ASSERT_GT(s, 0);
        for (int16_t old : seen)
            EXPECT_NE(s, old);
        seen.push_back(s);
        skt->close(s);
    }
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(skt->socket(3, SKT_STREAM, 0), SKT_EAFNOSUPPORT);
    EXPECT_EQ(skt->socket(SKT_AF_INET, 7, 0), SKT_ESOCKTNOSUPPORT);
    EXPECT_EQ(skt->socket(SKT_AF_INET, SKT_STREAM, SKT_PROTO_UDP), SKT_EPROTONOSUPPORT);

    int16_t s = Bound(SKT_STREAM);
    int16_t other = Socket(SKT_STREAM);
    SKTADDR r{};
    ASSERT_EQ(skt->getname(s, &r), 0);
    SKTADDR inUse = Record(kLoopback, r.port), shortRec = Record(kLoopback, 0);
    EXPECT_EQ(skt->listen(s, 0), 0);
    // The other socket already listens on this port. Both failed binds leave this one unbound,
    // which the accept and connect checks below build on.
    EXPECT_EQ(skt->bind(other, &inUse, 16, win.Handle(), kMsg), SKT_EADDRINUSE);
    EXPECT_EQ(skt->bind(other, &shortRec, 8, win.Handle(), kMsg), SKT_EFAULT);
    EXPECT_EQ(skt->accept(s, nullptr, nullptr), SKT_EWOULDBLOCK);
    EXPECT_EQ(skt->accept(other, nullptr, nullptr), SKT_EINVAL);
    SKTADDR any = Record(0, 9);
    EXPECT_EQ(skt->connect(other, &any, 16), SKT_EADDRNOTAVAIL);
    char buf[4];
    EXPECT_EQ(skt->recv(other, buf, 4), SKT_ENOTCONN);
}

TEST_F(Skt, SetupAndDialUpGiveTheirSettingsAndEveryCallIsTraced) {
    std::string path = TempPath("socket-trace");
    ::unlink(path.c_str());
    // The library loaded by SetUp had no trace setting, so the file starts with the calls made
    // after this load.
    Load({{"WIN16_SOCKET_TRACE", path},
          {"WIN16_SOCKET_SETUP_RESULT", "0"},
          {"WIN16_SLIP_DIALUP_RESULT", "-3"}});
    EXPECT_EQ(skt->setup(), 0);
    EXPECT_EQ(skt->slip_dialup(0, 0, 0), -3);
    EXPECT_EQ(skt->slip_hangup(0, 0, 0), 0);
    int16_t s = Socket(SKT_STREAM);
    SKTADDR r = Record(0, 0);
    skt->bind(s, &r, 16, win.Handle(), kMsg);
    skt->setopt(s, SKT_OPT_NOTIFY, 1);
    uint16_t words[2] = {5, 0};
    // Linger takes a pointer to two words passed as an integer, and the trace prints the words as
    // {5, 0}. The other options print their plain value.
    skt->setopt(s, SKT_OPT_LINGER, reinterpret_cast<uintptr_t>(words));
    skt->setopt(s, SKT_OPT_KEEPALIVE, 0);
    skt->close(s);
    char window[8];
    // Four hex digits with the prefix and the terminator take 7 of the 8 bytes.
    std::snprintf(window, sizeof window, "0x%04X", win.Handle());
    // The handle can be written as 1 because this is the first socket of a freshly loaded library.
    std::vector<std::string> want = {
        "skt_setup() = 0",
        "skt_slip_dialup(0, 0, 0) = -3",
        "skt_slip_hangup(0, 0, 0) = 0",
        "skt_socket(2, 1, 6) = 1",
        std::string("skt_bind(1, {2, 0, 0.0.0.0}, 16, ") + window + ", 0x0602) = 0",
        "skt_setopt(1, 14, 1) = 0",
        "skt_setopt(1, 15, {5, 0}) = 0",
        "skt_setopt(1, 4, 0) = 0",
        "skt_close(1) = 0",
    };
    // Read while the library is still loaded, so each line must have reached the file by then and
    // not only at unload.
    EXPECT_EQ(ReadLines(path), want);
    ::unlink(path.c_str());
}

} // namespace
