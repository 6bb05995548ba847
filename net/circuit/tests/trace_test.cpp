// What the library asks of each stack, read from the stack's call trace.
// The library's regex code warns falsely under the sanitizers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "net_fixture.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Trace : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        ReloadStackWith(GetParam() ? "WIN16_WINSOCK_TRACE" : "WIN16_SOCKET_TRACE",
                        dir_.Host() + "/trace.txt");
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::istringstream in(dir_.Read("trace.txt"));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The lines of calls named name, from line `from` on.
    std::vector<std::string> Calls(const std::string& name, size_t from = 0) const {
        std::vector<std::string> out, all = Lines();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(name + "(", 0) == 0) out.push_back(all[i]);
        return out;
    }
};

TEST_P(Trace, WhatTheLibraryAsksOfTheStack) {
    yServer* server;
    Recorder open;
    int fd = Connected(server, open);
    ASSERT_GE(fd, 0);
    int16_t h = server->SocketHandle();
    Recorder wait, read;
    server->WaitForMessage(&wait);
    SendAll(fd, Framed("0123456789"));
    ASSERT_TRUE(RunUntil([&] { return wait.Count() > 0; }));
    char body[10];
    server->Read(&read, body, 10);
    ASSERT_TRUE(RunUntil([&] { return read.Count() > 0; }));
    ASSERT_EQ(read.Last().status, 0);

    char window[8];
    std::snprintf(window, sizeof window, "0x%04X", main_.Handle());
    if (GetParam()) {
        // Creation selects accept and connect; the accepted handle gets FD_READ when reading is
        // enabled, nothing while the message is read, FD_READ again after it.
        std::vector<std::string> sel = Calls("WSAAsyncSelect");
        ASSERT_GE(sel.size(), 4u);
        EXPECT_TRUE(std::regex_search(sel[0], std::regex(std::string("^WSAAsyncSelect\\(\\d+, ") +
                                                         window + ", 0x0602, 0x18\\) = 0$")))
            << sel[0];
        std::vector<std::string> accepted;
        std::string prefix = "WSAAsyncSelect(" + std::to_string(h) + ", ";
        for (const std::string& l : sel)
            if (l.rfind(prefix, 0) == 0) accepted.push_back(l.substr(l.rfind(", 0x") + 2, 4));
        std::vector<std::string> expect = {"0x01", "0x00", "0x01"};
        EXPECT_EQ(accepted, expect);
    } else {
        // Bind registers window and message, then turns the events on.
        std::vector<std::string> lines = Lines();
        auto bind = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("skt_bind(", 0) == 0; });
        ASSERT_NE(bind, lines.end());
        EXPECT_TRUE(std::regex_search(
            *bind, std::regex(std::string("^skt_bind\\(\\d+, \\{2, 0, [0-9.]+\\}, 16, ") + window +
                              ", 0x0602\\) = 0$")))
            << *bind;
        ASSERT_NE(bind + 1, lines.end());
        std::string handle = bind->substr(9, bind->find(',') - 9);
        EXPECT_EQ(*(bind + 1), "skt_setopt(" + handle + ", 14, 1) = 0");

        // Turning reading off asks nothing of the stack, turning it on only peeks.
        size_t mark = Lines().size();
        server->Socket()->DisableRead();
        EXPECT_EQ(Lines().size(), mark);
        server->Socket()->EnableRead();
        std::vector<std::string> after = Lines();
        ASSERT_EQ(after.size(), mark + 1);
        EXPECT_EQ(after[mark].rfind("skt_peek(" + std::to_string(h) + ", ", 0), 0u) << after[mark];
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Stacks, Trace, ::testing::Bool(), nettest::StackParamName);

} // namespace
