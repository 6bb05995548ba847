// The upgrade application and its archive, against a raw upgrade client.

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <unistd.h>

#include "archive.h"
#include "dc.h"
#include "raw_client.h"
#include "upgrade.h"

using namespace svctest;
namespace fs = std::filesystem;

namespace {

void Set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    // The cast comes before the shift because a 16-bit value promotes to signed int, where a high
    // half of 0x8000 or more would not fit after moving up 16 bits.
    return Get16(b, at) | static_cast<std::uint32_t>(Get16(b, at + 2)) << 16;
}

// An application circuit as the client sees it: compressed blocks both ways.
struct Circuit {
    int fd = -1;
    // The compressor and expander live as long as the circuit, so whatever state they keep spans
    // its messages and is not shared with a second circuit.
    DcCompressor compressor;
    DcExpander expander;
    // The circuit owns the descriptor; a copy would close it twice, so circuits are passed by
    // reference. A negative fd means no connection was accepted.
    ~Circuit() {
        if (fd >= 0) ::close(fd);
    }
    // Sends one message as one block: a little-endian length of the compressed bytes, then the
    // bytes. A failed compression returns from here with nothing written, but the calling test
    // runs on.
    void Send(const Bytes& m) {
        ASSERT_TRUE(compressor.Compress(m.data(), m.size(), nullptr, 0));
        auto block = compressor.LastBlock();
        Bytes framed(2 + block.size());
        Set16(framed, 0, static_cast<std::uint16_t>(block.size()));
        std::copy(block.begin(), block.end(), framed.begin() + 2);
        WriteAll(fd, framed);
    }
    // The next message, empty when the circuit ended.
    Bytes Receive() {
        Bytes b = ReadMessage(fd, 3000);
        // Two length bytes and at least one compressed byte are needed, so an empty block, like
        // one that fails to expand, looks to the caller like the end of the circuit.
        if (b.size() < 3) return {};
        if (!expander.Expand(b.data() + 2, b.size() - 2, nullptr, 0)) return {};
        return Bytes(expander.LastOutput().begin(), expander.LastOutput().end());
    }
};

// The client's connections build on each other: the service answers the datagram by connecting
// back for the session, and each application circuit is requested over that session. Open must
// therefore succeed before OpenCircuit, which writes to session.fd.
struct UpgradeClient {
    Session session;
    bool Open(const ServiceProcess& s) {
        SendDatagram(s.port(), Announcement(session.listener.port(), 3));
        session.fd = session.listener.Accept(3000);
        if (session.fd < 0) return false;
        WriteAll(session.fd, Login("upgradeServer", "Hollvek"));
        session.reply = ReadUpTo(session.fd, 12, 3000);
        // The 12 bytes are the 2-byte length and the 10 bytes of LoginReply, so byte 4 is the low
        // byte of the status that follows word0; zero means the login was accepted.
        return session.reply.size() == 12 && session.reply[4] == 0;
    }
    // The listener only has to live until the service has connected to the port named in the
    // request. The accepted descriptor then belongs to the circuit.
    bool OpenCircuit(Circuit& c) {
        Listener l;
        WriteAll(session.fd, AppRequest(4114, l.port()));
        c.fd = l.Accept(3000);
        return c.fd >= 0;
    }
};

// Builds the 13-byte query, whose text is exactly five characters: the format pads on the left and
// cuts on the right, so "/UC" becomes two blanks and "/UC". The terminator stays in the local
// buffer. The word at 6 is the text length the service checks.
Bytes Query(const char* text) {
    Bytes q(13, 0);
    Set16(q, 0, 2111);
    Set16(q, 2, 1);
    Set16(q, 4, 5);
    Set16(q, 6, 5);
    char t[6];
    std::snprintf(t, sizeof t, "%5.5s", text);
    std::copy(t, t + 5, q.begin() + 8);
    return q;
}

// The id must be 8 bytes long: it fills offsets 6 to 13, right up to the size word at 14.
Bytes ItemRequest(std::uint16_t cls, const Bytes& id, std::uint16_t size) {
    Bytes r(16, 0);
    Set16(r, 0, 2110);
    Set16(r, 2, cls);
    Set16(r, 4, 1);
    std::copy(id.begin(), id.end(), r.begin() + 6);
    Set16(r, 14, size);
    return r;
}

// Offset and remaining count must add up to the archive size, or the service restarts from zero.
// Bytes 14 to 17, which the service logs as the value, stay zero.
Bytes ResumeRequest(const Bytes& id, std::uint32_t offset, std::uint32_t total) {
    Bytes r(26, 0);
    Set16(r, 0, 2112);
    Set16(r, 2, 3);
    std::copy(id.begin(), id.end(), r.begin() + 4);
    Set16(r, 12, 1);
    Set32(r, 18, offset);
    Set32(r, 22, total - offset);
    return r;
}

// Pieces until the transfer status; the archive bytes from `from` on, or what came.
Bytes Download(Circuit& c, std::uint32_t from, std::uint32_t* status, bool* first_was_filepod) {
    Bytes data;
    *status = 0;
    for (bool first = true;; first = false) {
        Bytes m = c.Receive();
        // The circuit ended before a transfer status came. Status keeps the zero set above, which
        // is how a caller tells a dropped transfer from a finished one.
        if (m.size() < 2) return data;
        std::uint16_t type = Get16(m, 0);
        if (type == 2087) {
            *status = Get32(m, 4);
            return data;
        }
        // Written only when a piece arrives; if the transfer status or the end comes first, the
        // caller's value stays as it was.
        if (first) *first_was_filepod = type == 1027;
        // A FILEPOD has a 24-byte header and no offset field, since it starts the archive; a
        // PODPIECE has 20 bytes with its offset at 14.
        std::size_t at = type == 1027 ? 24 : 20;
        std::uint32_t offset = type == 1027 ? 0 : Get32(m, 14);
        std::uint16_t d = Get16(m, type == 1027 ? 22 : 18);
        // Each piece must start where the collected bytes end, so a gap, an overlap or a wrong
        // starting offset shows up here.
        EXPECT_EQ(offset, from + data.size());
        EXPECT_EQ(m.size(), at + d);
        data.insert(data.end(), m.begin() + static_cast<std::ptrdiff_t>(at), m.end());
    }
}

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "SUB");
        // The fixed seed gives the same archive bytes, and so the same item id, in each run. With
        // 9000 bytes the file needs several pieces at the sizes used below.
        std::mt19937 rng(7);
        Bytes big(9000);
        for (auto& b : big)
            b = static_cast<std::uint8_t>(rng());
        Write("PATCH.RTP", big);
        Write("README.TXT", Bytes(100, 'r'));
        Write("EMPTY.DAT", {});
        Write("SUB/A.DAT", Bytes(3, 'a'));
    }
    void Write(const std::string& name, const Bytes& b) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Bytes Archive() {
        Bytes a;
        std::string error;
        EXPECT_TRUE(svc::BuildArchive(dir_.string(), a, error)) << error;
        return a;
    }
    // Declared before dir_, which is initialized from its path; members are initialized in
    // declaration order.
    kittest::TempDir temp_{"upgrade"};
    fs::path dir_ = temp_.Path();
};

} // namespace

TEST_F(UpgradeTest, ArchiveOfADirectory) {
    Bytes a = Archive();
    auto table = svc::ReadArchiveTable(a);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 4u);
    EXPECT_EQ(a[0] | a[1], 0);
    const std::pair<const char*, const char*> names[] = {
        {"", "EMPTY.DAT"}, {"", "PATCH.RTP"}, {"", "README.TXT"}, {"SUB", "A.DAT"}};
    // Four files but five 68-byte records after the 2-byte start, so file data begins at 342. With
    // lengths 0, 9000, 100 and 3 the archive ends at 9445.
    std::uint32_t end = 2 + 68 * 5;
    for (std::size_t i = 0; i < table->size(); ++i) {
        const auto& e = (*table)[i];
        EXPECT_EQ(e.directory, names[i].first);
        EXPECT_EQ(e.name, names[i].second);
        EXPECT_EQ(e.offset, end) << "files follow the table in order";
        end += e.length;
        std::ifstream in(dir_ / (e.directory.empty() ? e.name : e.directory + "/" + e.name),
                         std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(Bytes(a.begin() + e.offset, a.begin() + e.offset + e.length), file) << e.name;
    }
    EXPECT_EQ(end, a.size());

    // What an entry cannot carry is refused, not cut.
    Write("LONGFILENAME.TXT", Bytes(1, 'x'));
    Bytes out;
    std::string error;
    EXPECT_FALSE(svc::BuildArchive(dir_.string(), out, error));
    EXPECT_NE(error.find("LONGFILENAME.TXT"), std::string::npos);
    // Removed so that the next refusal can only be due to the link.
    fs::remove(dir_ / "LONGFILENAME.TXT");
    fs::create_symlink("/etc/passwd", dir_ / "LINK.TXT");
    EXPECT_FALSE(svc::BuildArchive(dir_.string(), out, error));
    EXPECT_NE(error.find("LINK.TXT"), std::string::npos);
}

TEST_F(UpgradeTest, QueryDescriptionDownloadAndResume) {
    Bytes archive = Archive();
    ServiceProcess s({"--upgrade-dir", dir_.string(), "--upgrade-query", "/UC",
                      "--upgrade-description", "New version", "--server-time", "1"});
    UpgradeClient client;
    ASSERT_TRUE(client.Open(s));

    Circuit c;
    ASSERT_TRUE(client.OpenCircuit(c));
    c.Send(Query("/UC"));
    Bytes reply = c.Receive();
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(Get16(reply, 0), 2172);
    EXPECT_EQ(Get16(reply, 2), 1);
    EXPECT_EQ(Get16(reply, 4), 0);
    Bytes id(reply.begin() + 6, reply.end());
    auto expected_id = svc::ArchiveItemId(archive);
    EXPECT_EQ(id, Bytes(expected_id.begin(), expected_id.end()));

    // Class 2 asks for the description. The service does not use the size word on this path; the
    // reply is 47 fixed bytes plus the 11 of "New version".
    c.Send(ItemRequest(2, id, 64));
    Bytes d = c.Receive();
    ASSERT_EQ(d.size(), 47u + 11u);
    EXPECT_EQ(Get16(d, 0), 132);
    EXPECT_EQ(Bytes(d.begin() + 2, d.begin() + 10), id);
    EXPECT_EQ(Get16(d, 16), 0);
    EXPECT_EQ(Get32(d, 32), archive.size());
    EXPECT_EQ(Get32(d, 40), svc::ArchiveValue(archive));
    EXPECT_EQ(Get16(d, 45), 11);
    EXPECT_EQ(std::string(d.begin() + 47, d.end()), "New version");

    // Class 3 asks for the content. At 2240 bytes a piece, the 9445 bytes come as four full pieces
    // and one of 485.
    c.Send(ItemRequest(3, id, 2240));
    std::uint32_t status = 0;
    bool filepod = false;
    EXPECT_EQ(Download(c, 0, &status, &filepod), archive);
    EXPECT_TRUE(filepod);
    EXPECT_EQ(status, 33u);

    // Resume from an offset: pieces from there on; a resume of another item starts again.
    Circuit r;
    ASSERT_TRUE(client.OpenCircuit(r));
    r.Send(ResumeRequest(id, 3000, static_cast<std::uint32_t>(archive.size())));
    // Preset to the opposite of what is expected, so the check below proves that Download saw a
    // piece and that it was not a FILEPOD.
    filepod = true;
    EXPECT_EQ(Download(r, 3000, &status, &filepod), Bytes(archive.begin() + 3000, archive.end()));
    EXPECT_FALSE(filepod);
    EXPECT_EQ(status, 33u);
    Bytes other = id;
    // One flipped bit makes the id foreign. The service then ignores the offset 3000 and sends
    // everything from zero, beginning with a FILEPOD.
    other[7] ^= 1;
    r.Send(ResumeRequest(other, 3000, static_cast<std::uint32_t>(archive.size())));
    EXPECT_EQ(Download(r, 0, &status, &filepod), archive);
    EXPECT_TRUE(filepod);

    // Another client's query gets no update.
    r.Send(Query("/X"));
    reply = r.Receive();
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(Get16(reply, 4), 1);

    auto lines = s.Transcript();
    // The transcript holds the query as it was sent, with its padding. The empty defaults let
    // lines without these fields pass through the search.
    bool query_logged = false;
    for (auto& l : lines)
        query_logged = query_logged || (l["fields"].value("upgrade", "") == "QUERY" &&
                                        l["fields"].value("query", "") == "  /UC");
    EXPECT_TRUE(query_logged);
}

TEST_F(UpgradeTest, DroppedTransferThenResume) {
    Bytes archive = Archive();
    // The configured piece size overrides the 2240 asked for below. Pieces end at 1000, 2000, 3000
    // and 4000, so the drop falls exactly on 4000 bytes.
    ServiceProcess s({"--upgrade-dir", dir_.string(), "--upgrade-drop-after", "4000",
                      "--upgrade-piece-size", "1000", "--server-time", "1"});
    UpgradeClient client;
    ASSERT_TRUE(client.Open(s));
    Circuit c;
    ASSERT_TRUE(client.OpenCircuit(c));
    auto id_bytes = svc::ArchiveItemId(archive);
    Bytes id(id_bytes.begin(), id_bytes.end());
    c.Send(ItemRequest(3, id, 2240));
    std::uint32_t status = 0;
    bool filepod = false;
    Bytes part = Download(c, 0, &status, &filepod);
    EXPECT_EQ(status, 0u) << "no transfer status: the circuit ended";
    ASSERT_EQ(part.size(), 4000u);
    // The first circuit has ended, but the session is still there to request another. The resume
    // starts at the drop threshold itself, so it completes only if the drop does not happen a
    // second time.
    Circuit r;
    ASSERT_TRUE(client.OpenCircuit(r));
    r.Send(ResumeRequest(id, 4000, static_cast<std::uint32_t>(archive.size())));
    Bytes rest = Download(r, 4000, &status, &filepod);
    part.insert(part.end(), rest.begin(), rest.end());
    EXPECT_EQ(part, archive);
    EXPECT_EQ(status, 33u);
}
