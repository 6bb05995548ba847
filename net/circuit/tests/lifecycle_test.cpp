// Circuits over each stack: accepting, peer closes, closing and deleting, running out of
// notification slots.
#include <sys/resource.h>

#include "net/chores/chores.h"
#include "net/socket/status.h"
#include "net_fixture.h"
#include "stacks/skt.h"
#include "stacks/winsock.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Lifecycle : public NetFixture {};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_P(Lifecycle, ListenerTakesOneConnectionAndRefusesTheNext) {
    yServer* server;
    Recorder open;
    server = Make<yServer>(0);
    server->Open(&open);
    int16_t listening = server->SocketHandle();
    uint16_t port = server->LocalPort();
    ASSERT_NE(port, 0);
    // An accept event with no connection behind it leaves the listener waiting.
    server->Socket()->EventHandler()->PostEvent(GetParam() ? FD_ACCEPT : SKT_EV_PENDING);
    Pump(50);
    EXPECT_EQ(open.Count(), 0u);
    EXPECT_EQ(server->SocketHandle(), listening);
    int fd = ConnectPeer(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(RunUntil([&] { return open.Count() > 0; }));
    EXPECT_EQ(open.Last().status, 0);
    EXPECT_NE(server->SocketHandle(), listening);
    EXPECT_TRUE(server->IsConnected());
    Pump(100); // the listener's own close event comes and goes
    EXPECT_EQ(open.Count(), 1u);
    EXPECT_TRUE(server->IsConnected());
    EXPECT_EQ(ConnectPeer(port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    // The accepted connection still carries data both ways.
    Recorder w;
    char hello[] = "hello";
    server->Write(&w, hello, 5);
    EXPECT_EQ(Collect(fd, 7), Framed("hello"));

    Recorder closed;
    server->Close(&closed);
    ASSERT_TRUE(RunUntil([&] { return closed.Count() > 0; }));
    EXPECT_EQ(closed.Last().status, 0);
    ::close(fd);
}

// A peer that goes away, by FIN or by reset, during a wait or during a read: the pending
// operation fails within a second, and afterwards the process sits idle.
TEST_P(Lifecycle, PeerCloseEndsPendingOperations) {
    enum Op { kWait, kRead, kWrite };
    struct Case {
        const char* name;
        bool reset;
        Op op;
    };
    const Case cases[] = {
        {"fin/wait", false, kWait}, {"rst/wait", true, kWait},   {"fin/read", false, kRead},
        {"rst/read", true, kRead},  {"rst/write", true, kWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yServer* server;
        Recorder open;
        int fd = Connected(server, open);
        ASSERT_GE(fd, 0);
        Recorder op;
        char body[10];
        std::string big(30000, 'x');
        if (c.op == kRead) {
            Recorder wait;
            server->WaitForMessage(&wait);
            SendAll(fd, std::string("\x0A\x00" "abcd", 6));
            ASSERT_TRUE(RunUntil([&] { return wait.Count() > 0; }));
            server->Read(&op, body, 10);
            Pump(100);
        } else if (c.op == kWait) {
            server->WaitForMessage(&op);
            Pump(50);
        }
        ASSERT_EQ(op.Count(), 0u);
        if (c.reset) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        if (c.op == kWrite) {
            Pump(100); // the reset has arrived
            server->Write(&op, big.data(), 30000);
        }
        DWORD start = GetTickCount();
        ASSERT_TRUE(RunUntil([&] { return op.Count() > 0; }, 1000));
        EXPECT_LT(GetTickCount() - start, 1000u);
        EXPECT_EQ(op.Count(), 1u);
        EXPECT_LT(op.Last().status, 0);
        if (c.op == kRead && !c.reset) {
            EXPECT_EQ(op.Last().size, 4);
        }

        // Nothing spins on the dead socket.
        double cpu0 = CpuSeconds();
        DWORD t0 = GetTickCount();
        Pump(1000);
        double wall = (GetTickCount() - t0) / 1000.0;
        EXPECT_LT((CpuSeconds() - cpu0) / wall, 0.05);
        EXPECT_EQ(op.Count(), 1u);

        // The owner closes the circuit; the close completes.
        Recorder closed;
        server->Close(&closed);
        ASSERT_TRUE(RunUntil([&] { return closed.Count() > 0; }));
        EXPECT_EQ(closed.Last().status, 0);
        Delete(server);
    }
}

TEST_P(Lifecycle, CloseAndDelete) {
    // Close right after Open drops the open callback; the close completes with 0.
    {
        Recorder open, closed;
        yServer* s = Make<yServer>(0);
        s->Open(&open);
        s->Close(&closed);
        ASSERT_TRUE(RunUntil([&] { return closed.Count() > 0; }));
        EXPECT_EQ(closed.Last().status, 0);
        EXPECT_EQ(open.Count(), 0u);
        Recorder again;
        s->Read(&again, nullptr, 0);
        ASSERT_EQ(again.Count(), 1u);
        EXPECT_EQ(again.Last().status, kNetNotConnected);
        Delete(s);
    }
    // Deleting a connected circuit with operations pending notifies nothing and leaves no
    // handler behind.
    {
        yServer* s;
        Recorder open, wait, write;
        int fd = Connected(s, open);
        ASSERT_GE(fd, 0);
        std::string big(30000, 'x');
        s->WaitForMessage(&wait);
        s->Write(&write, big.data(), 30000);
        uint16_t waiting = GetCommScheduler()->Waiting();
        Delete(s);
        Pump(300);
        EXPECT_EQ(wait.Count(), 0u);
        EXPECT_LT(GetCommScheduler()->Waiting(), waiting);
        ::close(fd);
    }
    // The schedulers go first (as at the client's exit), the circuits after them.
    {
        Recorder open;
        yServer* s = Make<yServer>(0);
        s->Open(&open);
        Pump(50);
        DestroySchedulers(&app_);
        Delete(s);
        CreateSchedulers(&app_);
    }
}

// A circuit whose socket got no handle: every operation fails at once, Close included.
TEST_P(Lifecycle, CircuitWithoutHandleFailsAtOnce) {
    yDynamicDLL* lib = css_->StackLibrary();
    yCSS bare(GetParam(), nullptr);
    SetCommSubsystem(&bare);
    {
        yServer s(0);
        EXPECT_FALSE(s.Socket()->IsValid());
        Recorder open, read, write, wait, closed;
        s.Open(&open);
        char b[4];
        s.Read(&read, b, 4);
        s.Write(&write, b, 4);
        s.WaitForMessage(&wait);
        s.Close(&closed);
        for (Recorder* r : {&open, &read, &write, &wait, &closed}) {
            ASSERT_EQ(r->Count(), 1u);
            EXPECT_EQ(r->Last().status, kNetNotConnected);
        }
    }
    SetCommSubsystem(css_);
    EXPECT_EQ(css_->StackLibrary(), lib);
}

// Each circuit's chores hold a slot apiece from their first run; once the 100 slots are taken
// the next circuits fail cleanly, the others keep working, and deleting some makes room.
TEST_P(Lifecycle, SlotsRunOut) {
    constexpr int kCircuits = 60;
    std::vector<yServer*> servers;
    std::vector<Recorder> opens(kCircuits + 1);
    for (int i = 0; i < kCircuits; ++i) {
        servers.push_back(Make<yServer>(0));
        servers.back()->Open(&opens[static_cast<size_t>(i)]);
    }
    Pump(100);
    int failed = 0, firstFailed = -1;
    for (int i = 0; i < kCircuits; ++i) {
        Recorder& r = opens[static_cast<size_t>(i)];
        if (r.Count() == 0) continue;
        EXPECT_EQ(r.Count(), 1u);
        EXPECT_EQ(r.Last().status, kNetNoSlots);
        if (firstFailed < 0) firstFailed = i;
        ++failed;
    }
    EXPECT_EQ(firstFailed, 50);
    EXPECT_EQ(failed, kCircuits - 50);
    // A failed circuit refuses to carry data.
    Recorder refused;
    char b[4] = {};
    servers[55]->Write(&refused, b, 4);
    ASSERT_EQ(refused.Count(), 1u);
    EXPECT_EQ(refused.Last().status, kNetNoSlots);

    // A circuit that got its slots still works.
    int fd = ConnectPeer(servers[10]->LocalPort());
    ASSERT_TRUE(RunUntil([&] { return opens[10].Count() > 0; }));
    Recorder w;
    servers[10]->Write(&w, b, 4);
    EXPECT_EQ(Collect(fd, 6).size(), 6u);
    ::close(fd);

    // Deleting two working circuits frees their slots for a new one.
    for (int i : {0, 1}) {
        Recorder closed;
        servers[static_cast<size_t>(i)]->Close(&closed);
        RunUntil([&] { return closed.Count() > 0; });
        Delete(servers[static_cast<size_t>(i)]);
    }
    Pump(100);
    Recorder& open = opens[kCircuits];
    yServer* fresh = Make<yServer>(0);
    fresh->Open(&open);
    Pump(100);
    EXPECT_EQ(open.Count(), 0u);
    fd = ConnectPeer(fresh->LocalPort());
    ASSERT_TRUE(RunUntil([&] { return open.Count() > 0; }));
    EXPECT_EQ(open.Last().status, 0);
    Recorder w2;
    fresh->Write(&w2, b, 4);
    EXPECT_EQ(Collect(fd, 6).size(), 6u);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Stacks, Lifecycle, ::testing::Bool(), nettest::StackParamName);

} // namespace
