// The compressing circuit over each stack against a raw peer: blocks on the wire, messages
// refused before anything is sent, and a block the expander refuses failing the circuit.
#include "core/dc/dc.h"
#include "net/dcircuit/dcircuit.h"
#include "net_fixture.h"

namespace {

using nettest::NetFixture;
using nettest::Recorder;

class Compressing : public NetFixture {
protected:
    // A compressing circuit accepted by a raw peer; the application request is left out.
    int Connected(yDCircuit*& c) {
        c = Make<yDCircuit>(7);
        Recorder open;
        c->yServer::Open(&open);
        int fd = ConnectPeer(c->LocalPort());
        EXPECT_TRUE(RunUntil([&] { return open.Count() > 0; }));
        return fd;
    }
    // Waits for the next block and reads it into a buffer of room bytes.
    Recorder::Call ReadOne(yDCircuit* c, std::vector<uint8_t>& buffer) {
        Recorder wait, read;
        c->WaitForMessage(&wait);
        EXPECT_TRUE(RunUntil([&] { return wait.Count() > 0; }));
        if (!wait.Count() || wait.Last().status != 0) return {wait.Last().status, 0, nullptr};
        c->Read(&read, buffer.data(), wait.Last().size);
        EXPECT_TRUE(RunUntil([&] { return read.Count() > 0; }));
        return read.Count() ? read.Last() : Recorder::Call{-999, 0, nullptr};
    }
};

TEST_P(Compressing, TextTwiceGoesOutAsAStoredBlockThenReferences) {
    yDCircuit* c;
    int fd = Connected(c);
    for (int i = 0; i < 2; ++i) {
        char buffer[4] = {'a', 'b', 'c', 0};
        Recorder w;
        c->Write(&w, buffer, 3);
        ASSERT_TRUE(RunUntil([&] { return w.Count() > 0; }));
        EXPECT_EQ(w.Last().status, 0);
        EXPECT_EQ(w.Last().size, 3) << "the message's size, not the block's";
    }
    EXPECT_EQ(Collect(fd, 11), std::string("\x04\x00\x00" "abc" "\x03\x00\x03\x03\x00", 11));
    ::close(fd);
}

TEST_P(Compressing, MessagesOutsideTheLimitsAreRefusedAtOnce) {
    yDCircuit* c;
    int fd = Connected(c);
    std::vector<uint8_t> big(40000, 'x');
    for (int16_t size : {int16_t{0}, int16_t{-1}, int16_t{32765}, int16_t{32767}}) {
        SCOPED_TRACE(size);
        Recorder w;
        c->Write(&w, big.data(), size);
        ASSERT_EQ(w.Count(), 1u) << "refused from inside the call";
        EXPECT_EQ(w.Last().status, kDcBadMessage);
    }
    // The longest message goes, and the stream stays in step for the next.
    Recorder w;
    c->Write(&w, big.data(), yDCircuit::kMaxMessage);
    ASSERT_TRUE(RunUntil([&] { return w.Count() > 0; }, 5000));
    EXPECT_EQ(w.Last().status, 0);
    std::string wire = Collect(fd, 2);
    ASSERT_GE(wire.size(), 2u);
    size_t length = static_cast<uint8_t>(wire[0]) | static_cast<uint8_t>(wire[1]) << 8;
    wire += Collect(fd, length + 2 - wire.size());
    DcExpander peer;
    std::vector<uint8_t> out(40000);
    DcResult r = peer.Expand(reinterpret_cast<const uint8_t*>(wire.data()) + 2, length,
                             out.data(), out.size());
    ASSERT_TRUE(static_cast<bool>(r));
    EXPECT_EQ(r.length, static_cast<size_t>(yDCircuit::kMaxMessage));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 16), std::string(16, 'x'));
    ::close(fd);
}

// A corrupt block or one shorter than 2 bytes fails the read and the circuit: its expander no
// longer follows the peer's compressor.
TEST_P(Compressing, RefusedBlocksFailTheCircuit) {
    struct Case {
        const char* name;
        std::string block;
    } cases[] = {
        {"unknown type", std::string("\xEE\x01\x02", 3)},
        {"type byte alone", std::string("\x00", 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        yDCircuit* c;
        int fd = Connected(c);
        SendAll(fd, Framed(k.block));
        std::vector<uint8_t> buffer(4096 + 64, 0xA5);
        Recorder::Call got = ReadOne(c, buffer);
        EXPECT_LT(got.status, 0);
        EXPECT_EQ(got.size, 0);
        EXPECT_TRUE(c->Failed());
        EXPECT_EQ(buffer[4096], 0xA5) << "nothing written past 4,096 bytes";
        Recorder after;
        c->WaitForMessage(&after);
        ASSERT_EQ(after.Count(), 1u);
        EXPECT_EQ(after.Last().status, kDcCircuitFailed);
        char text[4] = {'a', 'b', 'c', 0};
        c->Write(&after, text, 3);
        EXPECT_EQ(after.Last().status, kDcCircuitFailed);
        Delete(c);
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, Compressing, ::testing::Bool(), nettest::StackParamName);

} // namespace
