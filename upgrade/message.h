// The upgrade protocol's messages: the 8-byte item identifier and the message object with its
// typed field accessors. Every multi-byte field is little-endian; every read checks place and
// width against the message's size, so a short or hostile reply yields the defaults.
#pragma once

#include <cstdint>

class ItemId {
public:
    ItemId() = default;
    ItemId(uint32_t low, uint32_t high);
    explicit ItemId(const uint8_t* place);
    void Clear();
    void CopyTo(uint8_t* place) const;
    // 0 when all 8 bytes are equal, 1 otherwise.
    int Compare(const ItemId& other) const;
    bool IsZero() const;
    const uint8_t* Bytes() const { return bytes_; }

private:
    uint8_t bytes_[8] = {};
};

enum : int16_t {
    kMsgQuery = 2111,
    kMsgQueryReply = 2172,
    kMsgItemRequest = 2110,
    kMsgResumeRequest = 2112,
    kMsgDescription = 132,
    kMsgFilePod = 1027,
    kMsgPodPiece = 1124,
    kMsgXferStatus = 2087,
    kMsgAbandon = 2086,
    kMsgIgnored = 2081,
};

class ServerMessage {
public:
    static constexpr uint16_t kSlack = 32;
    static constexpr uint16_t kMaxPlace = 4096;

    explicit ServerMessage(uint16_t size = 0);
    ~ServerMessage(); // wipes the message bytes
    ServerMessage(const ServerMessage&) = delete;
    ServerMessage(ServerMessage&& other) noexcept : buffer_(other.buffer_), size_(other.size_) {
        other.buffer_ = nullptr;
        other.size_ = 0;
    }
    ServerMessage& operator=(const ServerMessage& other);

    uint8_t* Data() { return buffer_; }
    const uint8_t* Data() const { return buffer_; }
    uint16_t Size() const { return size_; }
    // The number of bytes a read really filled; never more than the buffer holds.
    void SetReceived(uint16_t n);

    int16_t GetType() const;
    void SetType(int16_t type);
    void SetTypeAndClass(int16_t type, int16_t cls);
    void Resize(uint16_t n);

    // Stores at the place, growing the message when the field ends beyond its slack; places
    // beyond 4,096 bytes store nothing.
    void WriteWord(uint16_t place, uint16_t value);
    void WriteDword(uint16_t place, uint32_t value);
    void WriteBytes(uint16_t place, const void* source, uint16_t n);
    // The word at the place when place + 2 lies inside the message, else -1.
    int32_t ReadWord(uint16_t place) const;

    int16_t GetClass() const;
    void SetClass(int16_t cls);
    // Null when the type has no identifier or the message does not hold it whole.
    const uint8_t* IdPlace() const;
    void SetId(const ItemId& id);
    const uint8_t* Id2Place() const;
    void SetId2(const ItemId& id);
    int32_t GetWord4() const;
    void SetWord4(uint16_t v);
    int32_t GetQueryStatus() const;
    void SetStatus(uint16_t status);
    int64_t GetTransferStatus() const;
    int32_t GetVersion() const;
    void SetVersion(uint16_t v);
    uint16_t GetDataSize() const;
    void SetDataSize(uint16_t v);
    uint32_t GetTotalSize() const;
    void SetTotalSize(uint32_t v);
    uint32_t GetValue32() const;
    void SetValue32(uint32_t v);
    int64_t GetPieceOffset() const;
    void SetPieceOffset(uint32_t v);
    int64_t GetRemaining() const;
    void SetRemaining(uint32_t v);
    // Texts: the count, and the first byte (null unless count bytes lie inside the message).
    uint16_t TextLength() const;
    const uint8_t* TextPlace() const;
    void SetText(const void* source, uint16_t n);
    uint16_t Text2Length() const;
    const uint8_t* Text2Place() const;
    void SetText2(const void* source, uint16_t n);

    // DESCRIPTION: the record after the first text (total size at +0, 32-bit values at +4 and
    // +8, an 8-bit value at +12; null unless all 13 bytes are held), and its 16-bit words at
    // 10, 12, 14 and 30. Other types and places read 0 and store nothing.
    const uint8_t* DescriptionRecord() const;
    uint32_t GetRecordValue(uint16_t at) const;
    void SetRecordValue(uint16_t at, uint32_t v);
    uint16_t GetDescriptionWord(uint16_t place) const;
    void SetDescriptionWord(uint16_t place, uint16_t v);
    // QUERY: 16-bit values at 14, 20 and 47, 32-bit values at 16 and 49; -1 for another type
    // or place, or a field the message does not hold.
    int64_t GetQueryField(uint16_t place) const;
    void SetQueryField(uint16_t place, uint32_t v);

    // The archive bytes of a FILEPOD (its second text) or a PODPIECE (its text); null when the
    // message does not hold them whole.
    const uint8_t* PieceData(uint16_t* count) const;

private:
    bool Holds(uint32_t place, uint32_t width) const;
    uint16_t Le16(uint32_t place) const;
    uint32_t Le32(uint32_t place) const;
    int32_t TextCountPlace() const;
    int32_t Text2CountPlace() const;
    // A counted text whose count word lies at p (-1: none).
    uint16_t CountAt(int32_t p) const;
    const uint8_t* TextAt(int32_t p) const;
    void SetTextAt(int32_t p, const void* source, uint16_t n);
    bool MakeRoom(uint32_t place, uint32_t width);

    uint8_t* buffer_ = nullptr;
    uint16_t size_ = 0;
};

// The 13-byte query for the first 5 characters of the command line.
void BuildQuery(ServerMessage& m, const char* commandLine);
