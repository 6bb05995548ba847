// Stream framing through a circuit over each stack, with a real peer on loopback.
#include "net_fixture.h"
#include "net/socket/status.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Framing : public NetFixture {};

TEST_P(Framing, WritesPutTheLengthBeforeThePayload) {
    yServer* server;
    Recorder open;
    int fd = Connected(server, open);
    ASSERT_GE(fd, 0);

    std::string payload(300, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    Recorder w;
    server->Write(&w, payload.data(), 300);
    std::string got = Collect(fd, 302);
    ASSERT_TRUE(RunUntil([&] { return w.Count() > 0; }));
    ASSERT_EQ(got.size(), 302u);
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x2C);
    EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x01);
    EXPECT_EQ(got.substr(2), payload);
    EXPECT_EQ(w.Last().status, 0);
    EXPECT_EQ(w.Last().size, 300);
    EXPECT_EQ(w.Last().buffer, payload.data());

    // An empty message is its prefix alone.
    Recorder empty;
    server->Write(&empty, payload.data(), 0);
    EXPECT_EQ(Collect(fd, 2), std::string("\0\0", 2));
    ASSERT_TRUE(RunUntil([&] { return empty.Count() > 0; }));
    EXPECT_EQ(empty.Count(), 1u);
    EXPECT_EQ(empty.Last().status, 0);
    EXPECT_EQ(empty.Last().size, 0);
    ::close(fd);
}

TEST_P(Framing, SplitLengthAndSplitBodyCompleteOnce) {
    yServer* server;
    Recorder open;
    int fd = Connected(server, open);
    ASSERT_GE(fd, 0);

    Recorder wait;
    server->WaitForMessage(&wait);
    SendAll(fd, std::string("\x0A", 1));
    Pump(150);
    EXPECT_EQ(wait.Count(), 0u);
    SendAll(fd, std::string("\x00", 1));
    ASSERT_TRUE(RunUntil([&] { return wait.Count() > 0; }));
    Pump(50);
    ASSERT_EQ(wait.Count(), 1u);
    EXPECT_EQ(wait.Last().status, 0);
    EXPECT_EQ(wait.Last().size, 10);

    char body[10] = {};
    Recorder read;
    server->Read(&read, body, 10);
    SendAll(fd, "abcd");
    Pump(150);
    EXPECT_EQ(read.Count(), 0u);
    SendAll(fd, "efghij");
    ASSERT_TRUE(RunUntil([&] { return read.Count() > 0; }));
    Pump(50);
    ASSERT_EQ(read.Count(), 1u);
    EXPECT_EQ(read.Last().status, 0);
    EXPECT_EQ(read.Last().size, 10);
    EXPECT_EQ(std::string(body, 10), "abcdefghij");

    // The next message, already there when the wait starts, is found at once.
    SendAll(fd, Framed("xyz"));
    Pump(100);
    Recorder next;
    server->WaitForMessage(&next);
    ASSERT_TRUE(RunUntil([&] { return next.Count() > 0; }));
    EXPECT_EQ(next.Last().status, 0);
    EXPECT_EQ(next.Last().size, 3);
    ::close(fd);
}

// A length of 0x8000 or more is no message size: the wait fails instead of reading it.
TEST_P(Framing, HugeLengthIsAProtocolError) {
    yServer* server;
    Recorder open;
    int fd = Connected(server, open);
    ASSERT_GE(fd, 0);
    Recorder wait;
    server->WaitForMessage(&wait);
    SendAll(fd, std::string("\x00\x80", 2));
    ASSERT_TRUE(RunUntil([&] { return wait.Count() > 0; }));
    EXPECT_EQ(wait.Last().status, kNetBadLength);
    // The circuit now refuses further reads.
    Recorder again;
    char b[4];
    server->Read(&again, b, 4);
    ASSERT_EQ(again.Count(), 1u);
    EXPECT_LT(again.Last().status, 0);
    ::close(fd);
}

// A callback that starts the next operation from inside its own completion: a stream of
// messages read back to back, and written back as an echo.
TEST_P(Framing, OperationsChainedFromCallbacks) {
    yServer* server;
    Recorder open;
    int fd = Connected(server, open);
    ASSERT_GE(fd, 0);

    constexpr int kMessages = 20;
    std::string buf(64, '\0');
    std::vector<std::string> seen;
    Recorder wait, read, write;
    wait.hook = [&](int16_t st, int16_t size, void*) {
        if (st == 0) server->Read(&read, buf.data(), size);
    };
    read.hook = [&](int16_t st, int16_t size, void*) {
        if (st != 0) return;
        seen.emplace_back(buf.data(), static_cast<size_t>(size));
        server->Write(&write, buf.data(), size);
    };
    write.hook = [&](int16_t st, int16_t, void*) {
        if (st == 0) server->WaitForMessage(&wait);
    };
    server->WaitForMessage(&wait);
    for (int i = 0; i < kMessages; ++i) {
        std::string m = "message " + std::to_string(i);
        SendAll(fd, Framed(m));
        std::string echo = Collect(fd, Framed(m).size());
        ASSERT_EQ(echo, Framed(m)) << i;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
    ::close(fd);
}

// A stack that takes only so many bytes a send: the message still goes out whole, length first,
// and completes once.
TEST_P(Framing, PartialSendsMakeOneWholeMessage) {
    struct Case {
        int cap, size;
    };
    const Case cases[] = {{1, 300}, {100, 300}, {100, 5000}, {4000, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cap " + std::to_string(c.cap) + ", " + std::to_string(c.size) + " bytes");
        ReloadStackWith("WIN16_STACK_SENDCAP", std::to_string(c.cap));
        yServer* server;
        Recorder open;
        int fd = Connected(server, open);
        ASSERT_GE(fd, 0);
        std::string payload(static_cast<size_t>(c.size), '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(i * 13 + 1);
        Recorder w;
        server->Write(&w, payload.data(), static_cast<int16_t>(c.size));
        EXPECT_EQ(Collect(fd, payload.size() + 2), Framed(payload));
        ASSERT_TRUE(RunUntil([&] { return w.Count() > 0; }));
        Pump(20);
        ASSERT_EQ(w.Count(), 1u);
        EXPECT_EQ(w.Last().status, 0);
        EXPECT_EQ(w.Last().size, c.size);
        ::close(fd);
        Delete(server);
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, Framing, ::testing::Bool(), nettest::StackParamName);

} // namespace
