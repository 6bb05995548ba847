// The upgrade messages: field places, the defaults for other types, and reads that never pass
// the bytes a reply really holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "upgrade/message.h"

namespace {

ServerMessage Make(std::vector<uint8_t> bytes) {
    ServerMessage m(static_cast<uint16_t>(bytes.size()));
    std::memcpy(m.Data(), bytes.data(), bytes.size());
    return m;
}

std::vector<uint8_t> Le(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

TEST(ServerMessage, AccessorsDefaultForOtherTypesAndMissingBuffers) {
    ServerMessage none;
    EXPECT_EQ(none.GetType(), -1);
    EXPECT_EQ(none.GetQueryStatus(), -1);
    EXPECT_EQ(none.GetTransferStatus(), -1);
    EXPECT_EQ(none.IdPlace(), nullptr);

    ServerMessage d = Make(Le({kMsgDescription, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0x86A0, 0x0001, 0, 0, 0x1234, 0x5678}));
    EXPECT_EQ(d.GetQueryStatus(), 0);
    EXPECT_EQ(d.GetTotalSize(), 100000u);
    EXPECT_EQ(d.GetValue32(), 0x56781234u);
    EXPECT_EQ(d.GetVersion(), -1);
    EXPECT_EQ(d.GetPieceOffset(), -1);

    // A FILEPOD's offset is 0 whatever its bytes say; its data is its second text.
    std::vector<uint8_t> pod = Le({kMsgFilePod, 0, 0, 0, 0, 7, 3, 0xFFFF, 0xFFFF, 0, 0, 3});
    pod.insert(pod.end(), {'a', 'b', 'c'});
    ServerMessage p = Make(pod);
    EXPECT_EQ(p.GetPieceOffset(), 0);
    EXPECT_EQ(p.GetVersion(), 7);
    EXPECT_EQ(p.GetClass(), 3);
    EXPECT_EQ(p.GetTotalSize(), 0xFFFFFFFFu);
    uint16_t n = 0;
    const uint8_t* data = p.PieceData(&n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
}

TEST(ServerMessage, ReadsStopAtTheBytesReceived) {
    // A PODPIECE whose count claims more than arrived, and replies cut inside their fields.
    std::vector<uint8_t> piece = Le({kMsgPodPiece, 0, 0, 0, 0, 1, 3, 0x1000, 0, 500});
    piece.resize(piece.size() + 10, 0x55);
    ServerMessage m(4096);
    std::memcpy(m.Data(), piece.data(), piece.size());
    m.SetReceived(static_cast<uint16_t>(piece.size()));
    uint16_t n = 99;
    EXPECT_EQ(m.PieceData(&n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m.GetPieceOffset(), 0x1000);

    struct Case {
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Le({kMsgQueryReply, 1})},              // no status, no id
        {Le({kMsgQueryReply, 1, 0, 1, 2, 3})},  // id one byte short
        {Le({kMsgXferStatus, 3, 33})},          // status cut in half
        {{0x84}},                               // one byte of a type
    };
    for (const Case& c : cases) {
        ServerMessage r(4096);
        std::memcpy(r.Data(), c.bytes.data(), c.bytes.size());
        r.SetReceived(static_cast<uint16_t>(c.bytes.size()));
        EXPECT_EQ(r.IdPlace(), nullptr);
        EXPECT_LE(r.GetTransferStatus(), 0);
    }
}

TEST(ServerMessage, WritesUseTheSlackAndGrowBeyondIt) {
    ServerMessage m(16);
    m.WriteDword(22, 1); // ends at 26, inside size + 32
    EXPECT_EQ(m.Size(), 16);
    m.WriteDword(46, 1);
    EXPECT_EQ(m.Size(), 50);
    m.WriteDword(4097, 7); // beyond 4,096 bytes: nothing is stored
    EXPECT_EQ(m.Size(), 50);

    ServerMessage small(3);
    small.SetType(kMsgQuery);
    small.SetClass(9);
    EXPECT_EQ(small.Data()[2], 0);
}

TEST(ServerMessage, DescriptionRecordAndQueryFields) {
    // A description whose first text is 3 bytes: the record follows it at 35.
    ServerMessage d(60);
    d.SetType(kMsgDescription);
    d.SetText("abc", 3);
    d.SetRecordValue(0, 100000);
    d.SetRecordValue(4, 0x11223344);
    d.SetRecordValue(8, 0x55667788);
    d.SetRecordValue(12, 0x1FF); // 8 bits
    for (uint16_t place : {10, 12, 14, 30})
        d.SetDescriptionWord(place, static_cast<uint16_t>(place * 3));
    ASSERT_EQ(d.DescriptionRecord(), d.Data() + 35);
    const uint8_t record[13] = {0xA0, 0x86, 1,    0,    0x44, 0x33, 0x22,
                                0x11, 0x88, 0x77, 0x66, 0x55, 0xFF};
    EXPECT_EQ(std::memcmp(d.DescriptionRecord(), record, 13), 0);
    EXPECT_EQ(d.GetTotalSize(), 100000u);
    EXPECT_EQ(d.GetRecordValue(12), 0xFFu);
    EXPECT_EQ(d.GetRecordValue(2), 0u); // not a field of the record
    EXPECT_EQ(d.GetDescriptionWord(12), 36);
    EXPECT_EQ(d.ReadWord(30), 90);
    EXPECT_EQ(d.GetDescriptionWord(16), 0); // the text count is no description word

    ServerMessage q(53);
    q.SetType(kMsgQuery);
    struct Field {
        uint16_t place;
        uint32_t value;
        int64_t read; // as read back: 16-bit fields keep the low half
    } fields[] = {{14, 0x12345, 0x2345},
                  {16, 0xFFFFFFFE, 0xFFFFFFFE},
                  {20, 7, 7},
                  {47, 0xBEEF, 0xBEEF},
                  {49, 0x01020304, 0x01020304}};
    for (const Field& f : fields) {
        EXPECT_EQ(q.GetQueryField(f.place), 0) << f.place;
        q.SetQueryField(f.place, f.value);
        EXPECT_EQ(q.GetQueryField(f.place), f.read) << f.place;
    }
    EXPECT_EQ(q.GetQueryField(18), -1);
    EXPECT_EQ(q.Size(), 53);

    // Other types, and messages that end inside the field, give the defaults.
    ServerMessage shortQuery(48);
    shortQuery.SetType(kMsgQuery);
    EXPECT_EQ(shortQuery.GetQueryField(47), -1);
    EXPECT_EQ(shortQuery.GetQueryField(14), 0);
    ServerMessage reply(60);
    reply.SetType(kMsgQueryReply);
    reply.SetQueryField(14, 5);
    reply.SetRecordValue(4, 5);
    reply.SetDescriptionWord(10, 5);
    EXPECT_EQ(reply.GetQueryField(14), -1);
    EXPECT_EQ(reply.DescriptionRecord(), nullptr);
    EXPECT_EQ(reply.GetRecordValue(4), 0u);
    EXPECT_EQ(reply.GetDescriptionWord(10), 0);
    EXPECT_EQ(reply.ReadWord(14), 0);
    ServerMessage cut(40);
    cut.SetType(kMsgDescription);
    EXPECT_EQ(cut.DescriptionRecord(), nullptr);
}

TEST(ServerMessage, RequestsAsTheyAreSent) {
    ServerMessage q;
    BuildQuery(q, "AB");
    ASSERT_EQ(q.Size(), 13);
    const uint8_t want[] = {0x3F, 0x08, 1, 0, 5, 0, 5, 0, ' ', ' ', ' ', 'A', 'B'};
    EXPECT_EQ(std::memcmp(q.Data(), want, sizeof want), 0);

    ServerMessage r(26);
    r.SetTypeAndClass(kMsgResumeRequest, 3);
    r.SetId(ItemId(0x04030201, 0x08070605));
    r.SetVersion(0xFFFF);
    r.SetValue32(0xAABBCCDD);
    r.SetPieceOffset(1000);
    r.SetRemaining(500);
    const uint8_t resume[26] = {0x40, 0x08, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF,
                                0xDD, 0xCC, 0xBB, 0xAA, 0xE8, 3, 0, 0, 0xF4, 1, 0, 0};
    EXPECT_EQ(std::memcmp(r.Data(), resume, 26), 0);

    ItemId a(1, 2), b(1, 0x02000002);
    EXPECT_EQ(a.Compare(ItemId(1, 2)), 0);
    EXPECT_EQ(a.Compare(b), 1);
}

} // namespace
