// The upgrade protocol's messages.
#include "upgrade/message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds and reads the protocol's binary messages in one owned, zero-filled buffer. The type word
// at place 0 steers the typed accessors: they read it first and pick the field's place from it, so
// the type must be set before the other typed fields, and a type without the field gives a default
// or stores nothing. Reads are checked against the message size, while writes may also land in the
// slack behind it. A second text's place depends on the first text's length, so the first text has
// to be stored first.
ItemId::ItemId(uint32_t low, uint32_t high) {
    // Both halves are stored low byte first whatever the host's byte order: low 1 and high 2 give
    // the bytes 1 0 0 0 2 0 0 0.
    for (int i = 0; i < 4; ++i) {
        bytes_[i] = static_cast<uint8_t>(low >> (8 * i));
        bytes_[4 + i] = static_cast<uint8_t>(high >> (8 * i));
    }
}

// A null place leaves the identifier all zero, because bytes_ is zeroed by its member initialiser.
ItemId::ItemId(const uint8_t* place) {
    if (place) std::memcpy(bytes_, place, 8);
}

void ItemId::Clear() {
    std::memset(bytes_, 0, 8);
}

void ItemId::CopyTo(uint8_t* place) const {
    if (place) std::memcpy(place, bytes_, 8);
}

int ItemId::Compare(const ItemId& other) const {
    return std::memcmp(bytes_, other.bytes_, 8) == 0 ? 0 : 1;
}

bool ItemId::IsZero() const {
    static const uint8_t zero[8] = {};
    return std::memcmp(bytes_, zero, 8) == 0;
}

// The block is kSlack bytes longer than the size, and calloc zeroes it, so fields not yet written
// read as 0. A size of 0 or a failed allocation gives a null buffer with size_ 0.
ServerMessage::ServerMessage(uint16_t size) : size_(size) {
    if (size) buffer_ = static_cast<uint8_t*>(std::calloc(size + kSlack, 1));
    if (!buffer_) size_ = 0;
}

ServerMessage::~ServerMessage() {
    if (buffer_) {
        // The volatile pointer keeps the compiler from dropping these stores as dead writes just
        // before the free.
        volatile uint8_t* p = buffer_;
        for (uint32_t i = 0; i < size_; ++i)
            p[i] = 0;
        std::free(buffer_);
    }
}

ServerMessage& ServerMessage::operator=(const ServerMessage& other) {
    if (this == &other) return *this;
    std::free(buffer_);
    buffer_ = nullptr;
    size_ = other.size_;
    // The copy gets its own block with fresh slack. If the allocation fails, the message ends up
    // empty rather than keeping its old content.
    if (size_) buffer_ = static_cast<uint8_t*>(std::calloc(size_ + kSlack, 1));
    if (!buffer_)
        size_ = 0;
    else
        std::memcpy(buffer_, other.buffer_, size_);
    return *this;
}

// Can only shrink the size. Reads then stop at the received bytes, though the block itself stays
// as large as it was.
void ServerMessage::SetReceived(uint16_t n) {
    if (n <= size_) size_ = n;
}

// The sum is taken in 32 bits, so a place near 65,535 plus a width does not wrap round to a small
// number.
bool ServerMessage::Holds(uint32_t place, uint32_t width) const {
    return buffer_ && place + width <= size_;
}

// Does no check of its own, nor does Le32: the caller must have asked Holds for the same place and
// width.
uint16_t ServerMessage::Le16(uint32_t p) const {
    return static_cast<uint16_t>(buffer_[p] | (buffer_[p + 1] << 8));
}

uint32_t ServerMessage::Le32(uint32_t p) const {
    return static_cast<uint32_t>(buffer_[p]) | (static_cast<uint32_t>(buffer_[p + 1]) << 8) |
           (static_cast<uint32_t>(buffer_[p + 2]) << 16) |
           (static_cast<uint32_t>(buffer_[p + 3]) << 24);
}

int16_t ServerMessage::GetType() const {
    return Holds(0, 2) ? static_cast<int16_t>(Le16(0)) : -1;
}

// Does nothing on a message without a buffer, so an empty message needs Resize before it can take
// a type.
void ServerMessage::SetType(int16_t type) {
    if (buffer_) WriteWord(0, static_cast<uint16_t>(type));
}

// The type goes first because SetClass reads it back to find the place of the class.
void ServerMessage::SetTypeAndClass(int16_t type, int16_t cls) {
    SetType(type);
    SetClass(cls);
}

// Keeps the first min(n, size_) bytes and zeroes the rest. If the allocation fails, the old buffer
// and size stay untouched; n of 0 frees the buffer.
void ServerMessage::Resize(uint16_t n) {
    if (n == size_ && buffer_) return;
    uint8_t* fresh = n ? static_cast<uint8_t*>(std::calloc(n + kSlack, 1)) : nullptr;
    if (n && !fresh) return;
    if (fresh && buffer_) std::memcpy(fresh, buffer_, n < size_ ? n : size_);
    std::free(buffer_);
    buffer_ = fresh;
    size_ = n;
}

bool ServerMessage::MakeRoom(uint32_t place, uint32_t width) {
    if (place > kMaxPlace || place + width > kMaxPlace + kSlack) return false;
    // Grows only when the field ends beyond the slack. With size 13 the limit is 45: a dword at 40
    // ends at 44 and leaves the size at 13, so reads do not see it, while a word at 44 ends at 46
    // and makes the size 46.
    if (!buffer_ || place + width > static_cast<uint32_t>(size_) + kSlack)
        Resize(static_cast<uint16_t>(place + width));
    return buffer_ && place + width <= static_cast<uint32_t>(size_) + kSlack;
}

void ServerMessage::WriteWord(uint16_t place, uint16_t value) {
    if (!MakeRoom(place, 2)) return;
    buffer_[place] = static_cast<uint8_t>(value);
    buffer_[place + 1] = static_cast<uint8_t>(value >> 8);
}

void ServerMessage::WriteDword(uint16_t place, uint32_t value) {
    if (!MakeRoom(place, 4)) return;
    for (int i = 0; i < 4; ++i)
        buffer_[place + i] = static_cast<uint8_t>(value >> (8 * i));
}

void ServerMessage::WriteBytes(uint16_t place, const void* source, uint16_t n) {
    if (!source || !MakeRoom(place, n)) return;
    std::memcpy(buffer_ + place, source, n);
}

// The wider return type keeps a stored 0xFFFF (65,535) apart from the -1 for a missing word.
int32_t ServerMessage::ReadWord(uint16_t place) const {
    return Holds(place, 2) ? Le16(place) : -1;
}

int16_t ServerMessage::GetClass() const {
    switch (GetType()) {
    case kMsgFilePod:
    case kMsgPodPiece:
        return Holds(12, 2) ? static_cast<int16_t>(Le16(12)) : -1;
    case kMsgXferStatus:
    case kMsgItemRequest:
    case kMsgQuery:
    case kMsgResumeRequest:
    case kMsgQueryReply:
        return Holds(2, 2) ? static_cast<int16_t>(Le16(2)) : -1;
    default:
        return -1;
    }
}

// Unlike the setters that may use the slack or grow the message, this one stores only when the
// class lies inside the current size.
void ServerMessage::SetClass(int16_t cls) {
    switch (GetType()) {
    case kMsgFilePod:
    case kMsgPodPiece:
        if (size_ >= 14) WriteWord(12, static_cast<uint16_t>(cls));
        break;
    case kMsgXferStatus:
    case kMsgItemRequest:
    case kMsgQuery:
    case kMsgResumeRequest:
    case kMsgQueryReply:
        if (size_ >= 4) WriteWord(2, static_cast<uint16_t>(cls));
        break;
    default:
        break;
    }
}

namespace {

int32_t IdOffset(int16_t type, bool forWrite) {
    switch (type) {
    case kMsgDescription:
        return 2;
    case kMsgItemRequest:
    case kMsgQuery:
    case kMsgQueryReply:
        return 6;
    case kMsgResumeRequest:
        return 4;
    case kMsgXferStatus:
        // The identifier of a transfer status can be read at 8, behind the 4-byte status, but
        // SetId stores nothing for this type.
        return forWrite ? -1 : 8;
    default:
        return -1;
    }
}

int32_t Id2Offset(int16_t type) {
    return type == kMsgDescription ? 32 : type == kMsgQuery ? 22 : -1;
}

} // namespace

const uint8_t* ServerMessage::IdPlace() const {
    int32_t p = IdOffset(GetType(), false);
    return p >= 0 && Holds(static_cast<uint32_t>(p), 8) ? buffer_ + p : nullptr;
}

void ServerMessage::SetId(const ItemId& id) {
    int32_t p = IdOffset(GetType(), true);
    if (p >= 0) WriteBytes(static_cast<uint16_t>(p), id.Bytes(), 8);
}

const uint8_t* ServerMessage::Id2Place() const {
    int32_t p = Id2Offset(GetType());
    return p >= 0 && Holds(static_cast<uint32_t>(p), 8) ? buffer_ + p : nullptr;
}

void ServerMessage::SetId2(const ItemId& id) {
    int32_t p = Id2Offset(GetType());
    if (p >= 0) WriteBytes(static_cast<uint16_t>(p), id.Bytes(), 8);
}

int32_t ServerMessage::GetWord4() const {
    int16_t t = GetType();
    if ((t == kMsgItemRequest || t == kMsgQuery) && Holds(4, 2)) return Le16(4);
    return -1;
}

void ServerMessage::SetWord4(uint16_t v) {
    int16_t t = GetType();
    if (t == kMsgItemRequest || t == kMsgQuery) WriteWord(4, v);
}

// Three cases: -1 without a buffer or with a reply too short for the status, 0 for a message of
// another type, else the signed status word.
int32_t ServerMessage::GetQueryStatus() const {
    if (!buffer_) return -1;
    if (GetType() != kMsgQueryReply) return 0;
    return Holds(4, 2) ? static_cast<int16_t>(Le16(4)) : -1;
}

void ServerMessage::SetStatus(uint16_t status) {
    int16_t t = GetType();
    if (t == kMsgQueryReply) WriteWord(4, status);
    // The transfer status is a dword here, so the 16-bit value is widened with zeros and bytes 6
    // and 7 are cleared.
    if (t == kMsgXferStatus) WriteDword(4, status);
}

// Returns 64 bits so that a stored 0xFFFFFFFF comes back as 4,294,967,295 and not as the -1 for a
// missing field.
int64_t ServerMessage::GetTransferStatus() const {
    if (!buffer_) return -1;
    if (GetType() != kMsgXferStatus) return 0;
    return Holds(4, 4) ? static_cast<int64_t>(Le32(4)) : -1;
}

int32_t ServerMessage::GetVersion() const {
    int16_t t = GetType();
    // Place 0 stands for no such field, which works because the type word occupies it. The other
    // getters that choose p this way rely on the same rule.
    uint32_t p = t == kMsgFilePod || t == kMsgPodPiece ? 10 : t == kMsgResumeRequest ? 12 : 0;
    return p && Holds(p, 2) ? static_cast<int16_t>(Le16(p)) : -1;
}

void ServerMessage::SetVersion(uint16_t v) {
    int16_t t = GetType();
    if (t == kMsgFilePod || t == kMsgPodPiece) WriteWord(10, v);
    if (t == kMsgResumeRequest) WriteWord(12, v);
}

int32_t ServerMessage::TextCountPlace() const {
    switch (GetType()) {
    case kMsgDescription:
        return 16;
    case kMsgFilePod:
        return 20;
    case kMsgPodPiece:
        return 18;
    case kMsgQuery:
        return 30;
    default:
        return -1;
    }
}

int32_t ServerMessage::Text2CountPlace() const {
    int32_t base;
    switch (GetType()) {
    case kMsgDescription:
        base = 45;
        break;
    case kMsgFilePod:
        base = 22;
        break;
    case kMsgQuery:
        base = 32;
        break;
    default:
        return -1;
    }
    // The second count word follows the first text. For a kMsgFilePod the first count is at 20 and
    // its text at 22, so a 12-byte text puts the second count at 34 and its bytes at 36.
    return base + TextLength();
}

uint16_t ServerMessage::CountAt(int32_t p) const {
    return p >= 0 && Holds(static_cast<uint32_t>(p), 2) ? Le16(static_cast<uint32_t>(p)) : 0;
}

const uint8_t* ServerMessage::TextAt(int32_t p) const {
    if (p < 0 || !Holds(static_cast<uint32_t>(p), 2)) return nullptr;
    uint16_t n = Le16(static_cast<uint32_t>(p));
    // An empty text yields the address of its count word, not null, so callers can tell it from a
    // text that is missing or cut short.
    if (n == 0) return buffer_ + p;
    return Holds(static_cast<uint32_t>(p) + 2, n) ? buffer_ + p + 2 : nullptr;
}

void ServerMessage::SetTextAt(int32_t p, const void* source, uint16_t n) {
    // A text never grows the message: one that would end beyond the slack is dropped whole, count
    // included. Size the message first, since TextAt accepts only text lying inside size_.
    if (p < 0 || !buffer_ || static_cast<uint32_t>(p) + 2 + n > static_cast<uint32_t>(size_) + kSlack)
        return;
    WriteWord(static_cast<uint16_t>(p), n);
    if (n) std::memcpy(buffer_ + p + 2, source, n);
}

uint16_t ServerMessage::TextLength() const {
    return CountAt(TextCountPlace());
}

const uint8_t* ServerMessage::TextPlace() const {
    return TextAt(TextCountPlace());
}

void ServerMessage::SetText(const void* source, uint16_t n) {
    SetTextAt(TextCountPlace(), source, n);
}

uint16_t ServerMessage::Text2Length() const {
    return CountAt(Text2CountPlace());
}

const uint8_t* ServerMessage::Text2Place() const {
    return TextAt(Text2CountPlace());
}

void ServerMessage::SetText2(const void* source, uint16_t n) {
    SetTextAt(Text2CountPlace(), source, n);
}

uint16_t ServerMessage::GetDataSize() const {
    int16_t t = GetType();
    if (t == kMsgItemRequest) return Holds(14, 2) ? Le16(14) : 0xFFFF;
    if (t == kMsgFilePod) {
        int32_t p = Text2CountPlace();
        // This is the same word Text2Length reads, but a missing one gives 0xFFFF here and 0
        // there.
        return Holds(static_cast<uint32_t>(p), 2) ? Le16(static_cast<uint32_t>(p)) : 0xFFFF;
    }
    return 0xFFFF;
}

void ServerMessage::SetDataSize(uint16_t v) {
    int16_t t = GetType();
    if (t == kMsgItemRequest) WriteWord(14, v);
    if (t == kMsgFilePod) WriteWord(static_cast<uint16_t>(Text2CountPlace()), v);
}

uint32_t ServerMessage::GetTotalSize() const {
    int16_t t = GetType();
    uint32_t p = t == kMsgDescription ? 32u + TextLength() : t == kMsgFilePod ? 14u : 0u;
    return p && Holds(p, 4) ? Le32(p) : 0;
}

void ServerMessage::SetTotalSize(uint32_t v) {
    int16_t t = GetType();
    if (t == kMsgDescription) WriteDword(static_cast<uint16_t>(32 + TextLength()), v);
    if (t == kMsgFilePod) WriteDword(14, v);
}

uint32_t ServerMessage::GetValue32() const {
    int16_t t = GetType();
    uint32_t p = t == kMsgDescription ? 40u : t == kMsgResumeRequest ? 14u : 0u;
    return p && Holds(p, 4) ? Le32(p) : 0;
}

void ServerMessage::SetValue32(uint32_t v) {
    int16_t t = GetType();
    if (t == kMsgDescription) WriteDword(40, v);
    if (t == kMsgResumeRequest) WriteDword(14, v);
}

namespace {

// Width of a record field (0: none).
uint32_t RecordWidth(uint16_t at) {
    return at == 0 || at == 4 || at == 8 ? 4 : at == 12 ? 1 : 0;
}

bool IsDescriptionWord(uint16_t place) {
    return place == 10 || place == 12 || place == 14 || place == 30;
}

uint32_t QueryWidth(uint16_t place) {
    return place == 14 || place == 20 || place == 47 ? 2 : place == 16 || place == 49 ? 4 : 0;
}

} // namespace

const uint8_t* ServerMessage::DescriptionRecord() const {
    if (GetType() != kMsgDescription) return nullptr;
    uint32_t p = 32u + TextLength();
    return Holds(p, 13) ? buffer_ + p : nullptr;
}

uint32_t ServerMessage::GetRecordValue(uint16_t at) const {
    uint32_t w = RecordWidth(at);
    if (GetType() != kMsgDescription || w == 0) return 0;
    uint32_t p = 32u + TextLength() + at;
    if (!Holds(p, w)) return 0;
    return w == 4 ? Le32(p) : buffer_[p];
}

void ServerMessage::SetRecordValue(uint16_t at, uint32_t v) {
    uint32_t w = RecordWidth(at);
    if (GetType() != kMsgDescription || w == 0) return;
    auto p = static_cast<uint16_t>(32u + TextLength() + at);
    if (w == 4) {
        WriteDword(p, v);
    } else {
        auto b = static_cast<uint8_t>(v);
        WriteBytes(p, &b, 1);
    }
}

uint16_t ServerMessage::GetDescriptionWord(uint16_t place) const {
    if (GetType() != kMsgDescription || !IsDescriptionWord(place) || !Holds(place, 2)) return 0;
    return Le16(place);
}

void ServerMessage::SetDescriptionWord(uint16_t place, uint16_t v) {
    if (GetType() == kMsgDescription && IsDescriptionWord(place)) WriteWord(place, v);
}

int64_t ServerMessage::GetQueryField(uint16_t place) const {
    uint32_t w = QueryWidth(place);
    if (GetType() != kMsgQuery || w == 0 || !Holds(place, w)) return -1;
    return w == 2 ? static_cast<int64_t>(Le16(place)) : static_cast<int64_t>(Le32(place));
}

void ServerMessage::SetQueryField(uint16_t place, uint32_t v) {
    uint32_t w = QueryWidth(place);
    if (GetType() != kMsgQuery || w == 0) return;
    if (w == 2)
        WriteWord(place, static_cast<uint16_t>(v));
    else
        WriteDword(place, v);
}

int64_t ServerMessage::GetPieceOffset() const {
    int16_t t = GetType();
    // A kMsgFilePod has no offset field; its data counts as starting at 0.
    if (t == kMsgFilePod) return 0;
    uint32_t p = t == kMsgPodPiece ? 14u : t == kMsgResumeRequest ? 18u : 0u;
    return p && Holds(p, 4) ? static_cast<int64_t>(Le32(p)) : -1;
}

void ServerMessage::SetPieceOffset(uint32_t v) {
    int16_t t = GetType();
    if (t == kMsgPodPiece) WriteDword(14, v);
    if (t == kMsgResumeRequest) WriteDword(18, v);
}

int64_t ServerMessage::GetRemaining() const {
    return GetType() == kMsgResumeRequest && Holds(22, 4) ? static_cast<int64_t>(Le32(22)) : -1;
}

void ServerMessage::SetRemaining(uint32_t v) {
    if (GetType() == kMsgResumeRequest) WriteDword(22, v);
}

const uint8_t* ServerMessage::PieceData(uint16_t* count) const {
    int16_t t = GetType();
    uint16_t n = t == kMsgFilePod ? Text2Length() : t == kMsgPodPiece ? TextLength() : 0;
    const uint8_t* p = t == kMsgFilePod ? Text2Place() : t == kMsgPodPiece ? TextPlace() : nullptr;
    if (count) *count = p ? n : 0;
    // TextAt gives a non-null place for an empty text, so the zero count is tested as well. Null
    // with a count of 0 therefore covers both empty and incomplete data.
    if (!p || n == 0) return nullptr;
    return p;
}

void BuildQuery(ServerMessage& m, const char* commandLine) {
    // Two bytes each for type, class and two words, then 5 of text: 8 + 5 = 13.
    m.Resize(13);
    m.SetTypeAndClass(kMsgQuery, 1);
    m.WriteWord(4, 5);
    m.WriteWord(6, 5);
    char text[6];
    // Pads on the left and cuts at 5 characters: "ab" becomes three spaces and "ab", "abcdefg"
    // becomes "abcde". The sixth byte of the array holds the terminator, which is not sent.
    std::snprintf(text, sizeof text, "%5.5s", commandLine ? commandLine : "");
    m.WriteBytes(8, text, 5);
}
