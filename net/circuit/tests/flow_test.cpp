// Flow control: a writer whose peer stops reading waits without blocking the process.
#include "net/chores/chores.h"
#include "net_fixture.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Flow : public NetFixture {};

TEST_P(Flow, StalledPeerGetsEveryMessageInOrder) {
    // 6 MB: more than the kernel buffers on both sides of a loopback connection hold.
    constexpr int kMessages = 200;
    // Larger than the write chore's staging limit of 4096, so each length goes out in a send of
    // its own before the payload.
    constexpr int kSize = 30000;
    yServer* server = Make<yServer>(0);
    Recorder open;
    server->Open(&open);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connecting, lets the unread connection fill up early.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->LocalPort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(RunUntil([&] { return open.Count() > 0; }));

    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i) {
        std::string m(kSize, '\0');
        // Message i starts at byte i * 31 mod 256, so message 0 begins with 0 and message 1 with
        // 31. No two of the 200 are alike, which exposes swapped or repeated messages.
        for (int j = 0; j < kSize; ++j)
            m[static_cast<size_t>(j)] = static_cast<char>((i * 31 + j) & 0xFF);
        messages.push_back(m);
    }
    int started = 0, done = 0, failed = 0;
    Recorder w;
    // Each successful completion starts the next write from inside the callback, so one write is
    // in flight at a time; a failure ends the chain.
    w.hook = [&](int16_t status, int16_t size, void*) {
        if (status != 0 || size != kSize) {
            ++failed;
            return;
        }
        ++done;
        if (started < kMessages) server->Write(&w, messages[static_cast<size_t>(started++)].data(), kSize);
    };
    server->Write(&w, messages[static_cast<size_t>(started++)].data(), kSize);

    // Other messages keep being dispatched while the writer waits for room.
    int ticks = 0;
    main_.other = [&](UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER && id == 7) ++ticks;
    };
    SetTimer(main_.Handle(), 7, 20, nullptr);
    // Nobody reads from fd during this time, so the writer has to stall. A 20 ms timer could tick
    // about 50 times, which leaves room above the 20 required.
    Pump(1000);
    EXPECT_LT(done, kMessages);
    EXPECT_GT(server->WriteChore()->Naps(), 0u);
    EXPECT_GT(ticks, 20);

    // Every message adds a two-byte length: 200 * 30002 = 6000400 bytes.
    std::string got = Collect(fd, static_cast<size_t>(kMessages) * (kSize + 2), 30000);
    KillTimer(main_.Handle(), 7);
    main_.other = nullptr;
    // The peer can have all the bytes before the last completion is reported.
    EXPECT_TRUE(RunUntil([&] { return done == kMessages; }));
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(got.size(), static_cast<size_t>(kMessages) * (kSize + 2));
    for (int i = 0; i < kMessages; ++i) {
        size_t at = static_cast<size_t>(i) * (kSize + 2);
        ASSERT_EQ(got.substr(at, kSize + 2), Framed(messages[static_cast<size_t>(i)])) << i;
    }
    ::close(fd);
}

// Runs the test once for each of the two socket stacks.
INSTANTIATE_TEST_SUITE_P(Stacks, Flow, ::testing::Bool(), nettest::StackParamName);

} // namespace
