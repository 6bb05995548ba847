// Datagram circuits: one message per datagram, to and from the comm subsystem's server only.
#include "net/socket/status.h"
#include "net_fixture.h"
#include "stacks/skt.h"
#include "stacks/winsock.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Datagram : public NetFixture {};

int UdpSocket(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void SendTo(int fd, const std::string& text, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

TEST_P(Datagram, ClientTalksToTheServerOnly) {
    uint16_t serverPort, strayPort;
    int server = UdpSocket(&serverPort);
    int stray = UdpSocket(&strayPort);
    const uint32_t host = htonl(INADDR_LOOPBACK);
    css_->SetServer(host, serverPort);

    yClient* client = Make<yClient>(host, serverPort);
    Recorder open;
    client->Open(&open);
    Pump(50);
    EXPECT_EQ(open.Count(), 0u); // until the connected event is posted
    client->Socket()->EventHandler()->PostEvent(GetParam() ? FD_CONNECT : SKT_EV_CONNECTED);
    ASSERT_TRUE(RunUntil([&] { return open.Count() > 0; }));
    EXPECT_EQ(open.Last().status, 0);
    uint16_t clientPort = client->LocalPort();
    ASSERT_NE(clientPort, 0);

    // A datagram carries the message alone, no length before it.
    Recorder w;
    char ping[] = "ping";
    client->Write(&w, ping, 4);
    std::string got;
    sockaddr_in from{};
    ASSERT_TRUE(RunUntil([&] {
        char buf[64];
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(server, buf, sizeof buf, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) got.assign(buf, static_cast<size_t>(n));
        return !got.empty() && w.Count() > 0;
    }));
    EXPECT_EQ(got, "ping");
    EXPECT_EQ(ntohs(from.sin_port), clientPort);
    EXPECT_EQ(w.Last().status, 0);
    EXPECT_EQ(w.Last().size, 4);

    // A stray sender is ignored and cannot take the server's place; the server's answer is
    // read as one message even though the buffer could hold more.
    Recorder r;
    char buf[64] = {};
    client->Read(&r, buf, sizeof buf);
    SendTo(stray, "stray", clientPort);
    Pump(300);
    EXPECT_EQ(r.Count(), 0u);
    SendTo(server, "pong", clientPort);
    ASSERT_TRUE(RunUntil([&] { return r.Count() > 0; }));
    EXPECT_EQ(r.Last().status, 0);
    EXPECT_EQ(r.Last().size, 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    EXPECT_EQ(css_->HostAddress(), host);
    EXPECT_EQ(css_->Port(), serverPort);
    ::close(server);
    ::close(stray);
}

INSTANTIATE_TEST_SUITE_P(Stacks, Datagram, ::testing::Bool(), nettest::StackParamName);

} // namespace
