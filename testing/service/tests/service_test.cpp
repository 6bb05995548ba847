// The service against a raw client that plays the kit's side with hand-written bytes.

#include <chrono>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_client.h"

using namespace svctest;

namespace {

// Picks lines whose channel begins with the prefix, so "app" finds app#2:7 too. The transcript is
// read anew on each call and shows what is written by then.
std::vector<nlohmann::json> Lines(const ServiceProcess& s, const std::string& channel_prefix,
                                  const std::string& dir) {
    std::vector<nlohmann::json> out;
    for (auto& l : s.Transcript())
        if (l["channel"].get<std::string>().rfind(channel_prefix, 0) == 0 && l["dir"] == dir)
            out.push_back(l);
    return out;
}

// Closes the socket when the scope ends, also when an ASSERT leaves the test early. A test that
// closes it by hand sets fd to -1, so that a reused number is not closed again.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

// One full session from announcement to the service's own exit, checked first on the wire and then
// in the transcript.
TEST(ServiceTest, AnnouncementLoginServerMessagesAndCompressedEcho) {
    ServiceProcess s({"--server-time", "1035597601", "--login-value", "7", "--server-message", "2",
                      "--server-message", "3", "--sessions", "1"});
    ASSERT_NE(s.port(), 0);
    Session session;
    ASSERT_TRUE(OpenSession(s, session));
    // Prefix 10, two zero words of which the second is the status, then 1035597601 as 21 f7 b9 3d
    // and the login value 7, all low byte first.
    EXPECT_EQ(ToHex(session.reply), "0a 00 00 00 00 00 21 f7 b9 3d 07 00");
    // A server message without a given length has eight bytes: the kind and six zeros.
    EXPECT_EQ(ToHex(ReadMessage(session.fd, 3000)), "08 00 02 00 00 00 00 00 00 00");
    EXPECT_EQ(ToHex(ReadMessage(session.fd, 3000)), "08 00 03 00 00 00 00 00 00 00");

    Listener app_listener;
    WriteAll(session.fd, AppRequest(7, app_listener.port()));
    // The service connects to the port named in the request; the session circuit itself carries no
    // answer.
    Fd app{app_listener.Accept(3000)};
    ASSERT_GE(app.fd, 0);
    // "abc" twice on a fresh circuit: a stored block, then a difference block.
    WriteAll(app.fd, FromHex("04 00 00 61 62 63"));
    EXPECT_EQ(ToHex(ReadUpTo(app.fd, 6, 3000)), "04 00 00 61 62 63");
    WriteAll(app.fd, FromHex("03 00 03 03 00"));
    // The echo is a difference block as well, so the service has kept the first "abc" for its
    // sending direction too.
    EXPECT_EQ(ToHex(ReadUpTo(app.fd, 5, 3000)), "03 00 03 03 00");
    ::close(app.fd);
    app.fd = -1;
    ::close(session.fd);
    session.fd = -1;
    // Status 0 also shows that the process ended by itself, since Wait gives -1 after a kill.
    EXPECT_EQ(s.Wait(5000), 0) << "the service stops after its one session";

    std::string text = s.TranscriptText();
    // The password must appear neither as text nor as hex bytes.
    EXPECT_EQ(text.find("xyz"), std::string::npos);
    EXPECT_EQ(text.find("78 79 7a"), std::string::npos);
    auto udp = Lines(s, "udp", "in");
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(udp[0]["hex"], ToHex(Announcement(session.listener.port())));
    EXPECT_EQ(udp[0]["fields"]["version"], "1.2");
    auto in = Lines(s, "session", "in");
    // The login and the application request.
    ASSERT_EQ(in.size(), 2u);
    // Only the three password bytes are masked; their length, 03 00, and the tail stay readable.
    EXPECT_EQ(in[0]["hex"], "0d 00 03 00 02 00 61 62 03 00 ** ** ** 02 00");
    EXPECT_EQ(in[0]["fields"]["user"], "ab");
    EXPECT_EQ(in[0]["fields"]["password"], "***");
    EXPECT_EQ(in[1]["fields"]["application"], 7);
    auto out = Lines(s, "session", "out");
    // The login reply and the two server messages.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["fields"]["status"], 0);
    EXPECT_EQ(out[2]["fields"]["kind"], 3);
    auto echoed = Lines(s, "app", "out");
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_EQ(echoed[0]["fields"]["text"], "abc");
    // The block type is the byte after the prefix: 0 in the first echo, 3 in the second.
    EXPECT_EQ(echoed[0]["fields"]["block_type"], 0);
    EXPECT_EQ(echoed[1]["fields"]["block_type"], 3);
    for (const auto& l : s.Transcript())
        EXPECT_TRUE(l.contains("time"));
}

// One set of options and what the client must then see on the session circuit.
struct ReplyCase {
    std::vector<std::string> args;
    std::string expected; // everything that arrives after the login
    bool ends;            // the service closes the stream afterwards
    int min_reads;        // the bytes come in at least this many pieces
};

TEST(ServiceTest, LoginReplyFaults) {
    // The usual reply: status 0, server time 1 and login value 1.
    const std::string r0 = "0a 00 00 00 00 00 01 00 00 00 01 00";
    // Length 6 cuts the ten-byte reply and 14 adds four zeros, and the prefix follows in both
    // cases. "2:3" is a message of kind 2 with three bytes. The trickled reply needs only six
    // pieces for its twelve bytes, because some may arrive together when the reader is late.
    const ReplyCase cases[] = {
        {{"--reply-status", "0xFFFF"}, "0a 00 00 00 ff ff 01 00 00 00 01 00", false, 1},
        {{"--reply-status", "5", "--reply-length", "6"}, "06 00 00 00 05 00 01 00", false, 1},
        {{"--reply-length", "14"}, "0e 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00", false, 1},
        {{"--close", "fin-before-reply"}, "", true, 0},
        {{"--close", "rst-before-reply"}, "", true, 0},
        {{"--close", "fin-after-reply"}, r0, true, 1},
        {{"--close", "rst-after-reply"}, r0, true, 1},
        {{"--split-prefix"}, r0, false, 2},
        {{"--trickle", "--trickle-ms", "10"}, r0, false, 6},
        {{"--reply-delay-ms", "300", "--server-message", "2:3"}, r0 + " 03 00 02 00 00", false, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // A fixed time makes the reply predictable; it is the 01 00 00 00 in the expected bytes.
        args.insert(args.end(), {"--server-time", "1"});
        ServiceProcess s(args);
        Session session;
        // Reads none of the reply, so that the loop below can count its pieces.
        ASSERT_TRUE(OpenSession(s, session, 0));
        Bytes expected = FromHex(c.expected);
        Bytes got;
        int reads = 0;
        // Each round waits for one byte, then takes what is already there without waiting, so the
        // rounds count the pieces that arrived apart. With nothing expected the loop does not run,
        // and the check for the end of the stream does the work.
        while (got.size() < expected.size()) {
            Bytes piece = ReadUpTo(session.fd, 1, 3000);
            if (piece.empty()) break;
            got.push_back(piece[0]);
            // Whatever else is there already belongs to the same read.
            std::uint8_t more[64];
            ssize_t n = ::recv(session.fd, more,
                               std::min(sizeof more, expected.size() - got.size()), MSG_DONTWAIT);
            if (n > 0) got.insert(got.end(), more, more + n);
            ++reads;
        }
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(ToHex(got), c.expected) << what;
        EXPECT_GE(reads, c.min_reads) << what;
        if (c.ends) {
            EXPECT_TRUE(EndsWithoutData(session.fd, 2000)) << what;
        } else {
            // False comes back for silence as well as for more data, so this shows only that the
            // stream has not ended.
            EXPECT_FALSE(EndsWithoutData(session.fd, 200)) << what;
        }
    }
}

// Each block starts its own service, so no dropped or repeated call-back carries over into the
// next.
TEST(ServiceTest, AnnouncementAndCallBackFaults) {
    {
        ServiceProcess s({"--drop-announcements", "1"});
        Listener l;
        SendDatagram(s.port(), Announcement(l.port()));
        EXPECT_EQ(l.Accept(700), -1) << "the first announcement is dropped";
        SendDatagram(s.port(), Announcement(l.port()));
        // The same listener is announced again, and this time the call-back comes.
        Fd c{l.Accept(3000)};
        EXPECT_GE(c.fd, 0);
    }
    {
        ServiceProcess s({"--drop-announcements", "all"});
        Listener l;
        for (int i = 0; i < 3; ++i)
            SendDatagram(s.port(), Announcement(l.port()));
        EXPECT_EQ(l.Accept(700), -1);
    }
    {
        // One announcement brings two connections, both from the configured local address.
        ServiceProcess s({"--callbacks", "2", "--callback-from", "127.0.0.2"});
        Listener l;
        SendDatagram(s.port(), Announcement(l.port()));
        std::string p1, p2;
        Fd a{l.Accept(3000, &p1)}, b{l.Accept(3000, &p2)};
        EXPECT_GE(a.fd, 0);
        EXPECT_GE(b.fd, 0);
        EXPECT_EQ(p1, "127.0.0.2");
        EXPECT_EQ(p2, "127.0.0.2");
    }
    {
        // A foreign call-back first; the real one still logs in.
        ServiceProcess s(
            {"--foreign-from", "127.0.0.2", "--callback-delay-ms", "200", "--server-time", "1"});
        Listener l;
        SendDatagram(s.port(), Announcement(l.port()));
        std::string peer;
        // The real call-back is held back by 200 ms, so the foreign one is accepted first.
        Fd foreign{l.Accept(3000, &peer)};
        EXPECT_EQ(peer, "127.0.0.2");
        ::close(foreign.fd);
        foreign.fd = -1;
        Fd real{l.Accept(3000, &peer)};
        EXPECT_EQ(peer, "127.0.0.1");
        WriteAll(real.fd, Login("ab", "xyz"));
        EXPECT_EQ(ToHex(ReadUpTo(real.fd, 12, 3000)), "0a 00 00 00 00 00 01 00 00 00 01 00");
        auto closed = Lines(s, "foreign", "event");
        ASSERT_FALSE(closed.empty());
        // The test closed the foreign connection without sending anything, so its last event
        // counts no bytes.
        EXPECT_EQ(closed.back()["fields"]["bytes_in"], 0);
    }
    {
        // An unusable announced address: ignored, or replaced by the datagram's source.
        Bytes zero = FromHex("02 01 02 00 00 00 00 00");
        for (const char* mode : {"announced", "auto"}) {
            ServiceProcess s({"--callback-to", mode});
            Listener l;
            Bytes a = zero;
            a.push_back(static_cast<std::uint8_t>(l.port()));
            a.push_back(static_cast<std::uint8_t>(l.port() >> 8));
            SendDatagram(s.port(), a);
            Fd c{l.Accept(700)};
            // "announced" keeps the zero address and no call-back arrives; "auto" uses the source
            // of the datagram, here the loopback address.
            EXPECT_EQ(c.fd >= 0, std::string(mode) == "auto") << mode;
        }
    }
}

// With --burst the 300 ms of the first message hold for all three, and they leave as one piece.
TEST(ServiceTest, ServerMessagesInOneSegmentAndLate) {
    ServiceProcess s({"--server-time", "1", "--burst", "--server-message", "2:8:300",
                      "--server-message", "4:3", "--server-message", "2:12"});
    Session session;
    ASSERT_TRUE(OpenSession(s, session));
    auto replied = std::chrono::steady_clock::now();
    // The first byte is read alone to time the arrival of the burst.
    Bytes all = ReadUpTo(session.fd, 1, 3000);
    // The clock starts only after the reply has been read, a little later than the service's
    // delay, so the limit is 200 ms and not 300.
    EXPECT_GE(std::chrono::steady_clock::now() - replied, std::chrono::milliseconds(200));
    ::usleep(100000);
    std::uint8_t rest[128];
    // One read without waiting must bring the rest, so messages sent apart with delays of their
    // own would show.
    ssize_t n = ::recv(session.fd, rest, sizeof rest, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    all.insert(all.end(), rest, rest + n);
    // Frames of 10, 5 and 14 bytes, for payload lengths 8, 3 and 12.
    EXPECT_EQ(ToHex(all), "08 00 02 00 00 00 00 00 00 00 03 00 04 00 00 0c 00 02 00 00 00 00 00 00 "
                          "00 00 00 00 00");
}

// Three requests on one session, none of which may lead to a call-back.
TEST(ServiceTest, ApplicationRequestAnswers) {
    ServiceProcess s({"--server-time", "1", "--app", "9=unavailable", "--app", "8=silent"});
    Session session;
    ASSERT_TRUE(OpenSession(s, session));
    Listener l;
    const std::string unavailable = "08 00 02 00 00 00 00 00 00 00";
    WriteAll(session.fd, AppRequest(9, l.port()));
    EXPECT_EQ(ToHex(ReadMessage(session.fd, 3000)), unavailable);
    WriteAll(session.fd, AppRequest(8, l.port()));
    // A silent application gets neither a message here nor a connection on the listener.
    EXPECT_EQ(ReadUpTo(session.fd, 1, 500).size(), 0u);
    EXPECT_EQ(l.Accept(200), -1);
    // The upgrade application serves the upgrade client only.
    WriteAll(session.fd, AppRequest(4114, l.port()));
    // No --app option names 4114. It is refused because the session of user ab and version 1.2 is
    // not the upgrade client's.
    EXPECT_EQ(ToHex(ReadMessage(session.fd, 3000)), unavailable);
    EXPECT_EQ(l.Accept(200), -1);
}

// at is the number of the spoilt block, counted from 1 and given as option text.
struct BlockCase {
    const char* fault;
    const char* at;
    std::string expected; // what the second "abc" brings back, or the first with fault at 1
    bool ends;
};

TEST(ServiceTest, SpoiltBlocksOnAnApplicationCircuit) {
    // "corrupt" puts ee in the place of the block type, "short" leaves only the type byte, and
    // "empty" sends a bare zero prefix. "truncated" announces four bytes, sends two and ends the
    // stream. The last case spoils the second block, a difference block, so its other bytes are 03
    // 00.
    const BlockCase cases[] = {
        {"corrupt", "1", "04 00 ee 61 62 63", false},
        {"short", "1", "01 00 00", false},
        {"empty", "1", "00 00", false},
        {"truncated", "1", "04 00 00 61", true},
        {"corrupt", "2", "03 00 ee 03 00", false},
    };
    for (const auto& c : cases) {
        ServiceProcess s(
            {"--server-time", "1", "--block-fault", c.fault, "--block-fault-at", c.at});
        Session session;
        ASSERT_TRUE(OpenSession(s, session));
        Listener l;
        WriteAll(session.fd, AppRequest(7, l.port()));
        Fd app{l.Accept(3000)};
        ASSERT_GE(app.fd, 0);
        WriteAll(app.fd, FromHex("04 00 00 61 62 63"));
        // The first echo must come back whole and be read before the second block is sent, or its
        // bytes would be taken for the spoilt one.
        if (std::string(c.at) == "2") {
            EXPECT_EQ(ToHex(ReadUpTo(app.fd, 6, 3000)), "04 00 00 61 62 63");
            WriteAll(app.fd, FromHex("03 00 03 03 00"));
        }
        Bytes expected = FromHex(c.expected);
        EXPECT_EQ(ToHex(ReadUpTo(app.fd, expected.size(), 3000)), c.expected) << c.fault;
        // The other faults leave the circuit open, which is not checked here.
        if (c.ends) {
            EXPECT_TRUE(EndsWithoutData(app.fd, 2000)) << c.fault;
        }
    }
    {
        // A block longer than any circuit read, and a client block the expander refuses.
        ServiceProcess s({"--server-time", "1", "--block-fault", "overlong"});
        Session session;
        ASSERT_TRUE(OpenSession(s, session));
        Listener l;
        WriteAll(session.fd, AppRequest(7, l.port()));
        Fd app{l.Accept(3000)};
        WriteAll(app.fd, FromHex("04 00 00 61 62 63"));
        Bytes got = ReadMessage(app.fd, 3000);
        // The prefix eb 80 is 33003: the type byte 04, the word e8 80, which is 33000, and 33000
        // more bytes.
        ASSERT_EQ(got.size(), 2u + 33003u);
        EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 5)), "eb 80 04 e8 80");
        // ee is no block type the service can expand, so it must end the circuit and write a "bad
        // block" event.
        WriteAll(app.fd, FromHex("02 00 ee 00"));
        EXPECT_TRUE(EndsWithoutData(app.fd, 2000));
        auto events = Lines(s, "app", "event");
        bool bad = false;
        // Looks through all events of the circuit, since others may stand before or after this
        // one.
        for (auto& e : events)
            bad = bad || e["fields"]["event"] == "bad block";
        EXPECT_TRUE(bad);
    }
}

// Checks the status for good and bad logins, and that no password reaches the transcript in any of
// these cases.
TEST(ServiceTest, LoginsAreCheckedAndPasswordsNeverWritten) {
    kittest::TempDir dir("accounts");
    dir.Write("accounts", "# user password\nab xyz\ncd s3cretpw\n");
    std::string accounts = dir.Host("accounts");
    struct Case {
        std::vector<std::string> args;
        std::string user, password;
        std::uint16_t version;
        int status;
    };
    // A password wrong in its last letter and an unknown user with another user's password both
    // give 2. The version cases have no accounts file, so only the version decides: 0x0102 is not
    // 3 and is refused, 3 passes.
    const Case cases[] = {
        {{"--accounts", accounts}, "ab", "xyz", 0x0102, 0},
        {{"--accounts", accounts}, "cd", "s3cretpx", 0x0102, 2},
        {{"--accounts", accounts}, "zz", "s3cretpw", 0x0102, 2},
        {{"--expect-version", "3"}, "ab", "xyz", 0x0102, 3},
        {{"--expect-version", "3"}, "ab", "xyz", 3, 0},
    };
    for (const auto& c : cases) {
        ServiceProcess s(c.args);
        Listener l;
        SendDatagram(s.port(), Announcement(l.port(), c.version));
        Fd fd{l.Accept(3000)};
        ASSERT_GE(fd.fd, 0);
        WriteAll(fd.fd, Login(c.user, c.password));
        Bytes reply = ReadUpTo(fd.fd, 12, 3000);
        ASSERT_EQ(reply.size(), 12u);
        // The low byte of the status, after the two-byte prefix and the first word of the reply.
        EXPECT_EQ(reply[4], c.status) << c.user << " " << c.version;
        ::close(fd.fd);
        fd.fd = -1;
        // The result does not matter. The service gets up to 300 ms to finish writing, and the
        // process is gone before the transcript is read.
        s.Wait(300);
        std::string text = s.TranscriptText();
        EXPECT_EQ(text.find(c.password), std::string::npos);
        // Finds parts of a password too, both the stored one and the mistyped one.
        EXPECT_EQ(text.find("s3cret"), std::string::npos);
    }
}

TEST(ServiceTest, StopsByItselfWithCircuitsOpen) {
    // This limit comes after the default of ten seconds that ServiceProcess passes, and it is the
    // one that counts.
    ServiceProcess s({"--max-seconds", "0.5", "--server-time", "1"});
    Session session;
    ASSERT_TRUE(OpenSession(s, session));
    // Three seconds are well under the default limit, and 0 rules out that Wait had to kill the
    // process.
    EXPECT_EQ(s.Wait(3000), 0);
    // The session was still open, so its stream must end together with the service.
    EXPECT_TRUE(EndsWithoutData(session.fd, 1000));
    auto events = Lines(s, "service", "event");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["fields"]["event"], "time limit");
}
