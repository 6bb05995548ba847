/*
 * Serves an archive over an application circuit by keeping one transfer's state and turning it
 * into messages a piece at a time. OnMessage dispatches requests, and ItemRequest and Resume only
 * record a starting point through Start; the data goes out later, when OnIdle calls Pump until
 * enough is queued or the transfer stops. A transfer from offset 0 opens with a kFilePod message
 * and goes on with kPodPiece, while a resumed one begins with kPodPiece; both normally end with a
 * transfer status. The item id and value come from one hash of the archive, so a resume request
 * can be matched to the content.
 */
#include "upgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace svc {
namespace {

constexpr std::uint16_t kItemVersion = 1;
constexpr std::uint16_t kContentClass = 3;
// Transfer status of a request for an item the service does not have.
constexpr std::uint32_t kNoSuchItem = 1;
// Pieces are made while less than this is queued on the circuit.
constexpr std::size_t kPumpQueue = 64 * 1024;

// FNV-1a in 64 bits: the byte is mixed in before the multiplication, and unsigned overflow
// supplies the modulo 2^64. Empty input returns the starting constant, so even an empty archive
// has an id.
std::uint64_t Fnv64(ByteView b) {
    std::uint64_t h = 14695981039346656037ull;
    for (auto c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Null marks a type outside the protocol; Describe then adds no fields.
const char* TypeName(std::uint16_t t) {
    switch (t) {
    case kQuery:
        return "QUERY";
    case kQueryReply:
        return "QUERYREPLY";
    case kItemRequest:
        return "ITEMREQUEST";
    case kResumeRequest:
        return "RESUMEREQUEST";
    case kDescription:
        return "DESCRIPTION";
    case kFilePod:
        return "FILEPOD";
    case kPodPiece:
        return "PODPIECE";
    case kXferStatus:
        return "XFERSTATUS";
    case kAbandon:
        return "ABANDON";
    default:
        return nullptr;
    }
}

// The shared message layer's view of a message (its first 65,535 bytes; only headers are read).
::ServerMessage In(ByteView m) {
    ::ServerMessage r(static_cast<std::uint16_t>(std::min<std::size_t>(m.size(), 0xFFFF)));
    // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
    if (r.Size()) std::memcpy(r.Data(), m.data(), r.Size());
    return r;
}

::ServerMessage Out(std::size_t size, std::int16_t type) {
    ::ServerMessage r(static_cast<std::uint16_t>(size));
    r.SetType(type);
    return r;
}

void Send(AppPeer& peer, Conn& c, const ::ServerMessage& m) {
    peer.Send(c, Bytes(m.Data(), m.Data() + m.Size()));
}

// A message without a place for the id is shown as JSON null.
nlohmann::json IdJson(const std::uint8_t* place) {
    return place ? nlohmann::json(Hex(ByteView(place, 8))) : nlohmann::json();
}

// Holds one transfer at a time: a new request that reaches Start replaces the one under way. The
// id and value are computed once, at construction, so the archive behind the reference must stay
// unchanged while this object lives.
class UpgradeApplication : public Application {
public:
    explicit UpgradeApplication(Service& s)
        : s_(s), archive_(s.archive()), id_(ArchiveItemId(archive_)),
          value_(ArchiveValue(archive_)) {}

    void OnMessage(AppPeer& peer, Conn& c, ByteView bytes) override {
        if (bytes.size() < 2) return Refuse(c, "message shorter than its type");
        ::ServerMessage m = In(bytes);
        switch (static_cast<std::uint16_t>(m.GetType())) {
        case kQuery:
            return Query(peer, c, m);
        case kItemRequest:
            return ItemRequest(peer, c, m);
        case kResumeRequest:
            return Resume(peer, c, m);
        case kAbandon:
            // Only stops further pieces; no status is sent, and nothing already queued is
            // withdrawn here.
            sending_ = false;
            s_.transcript().Event(c.channel, {{"event", "transfer abandoned"}, {"offset", next_}});
            return;
        default:
            return Refuse(c, "unknown message type");
        }
    }

    // The queue is tested before a piece is made, so it may pass the limit by one message. Pump
    // clears sending_ when the transfer ends, which also ends the loop.
    void OnIdle(AppPeer& peer, Conn& c) override {
        while (sending_ && c.Queued() < kPumpQueue)
            Pump(peer, c);
    }

    nlohmann::json Describe(ByteView bytes) const override {
        nlohmann::json f = nlohmann::json::object();
        if (bytes.size() < 2) return f;
        ::ServerMessage m = In(bytes);
        auto t = static_cast<std::uint16_t>(m.GetType());
        const char* name = TypeName(t);
        if (!name) return f;
        f["upgrade"] = name;
        switch (t) {
        case kQuery:
            f["class"] = m.GetClass();
            // The text fills bytes 8 to 12, so 13 bytes are the least that hold it; a shorter
            // query is described without it.
            if (m.Size() >= 13) f["query"] = std::string(m.Data() + 8, m.Data() + 13);
            break;
        case kQueryReply:
            f["class"] = m.GetClass();
            f["status"] = m.GetQueryStatus();
            f["id"] = IdJson(m.IdPlace());
            break;
        case kItemRequest:
            f["class"] = m.GetClass();
            f["id"] = IdJson(m.IdPlace());
            f["data_size"] = m.GetDataSize();
            break;
        case kResumeRequest:
            f["class"] = m.GetClass();
            f["id"] = IdJson(m.IdPlace());
            f["version"] = m.GetVersion();
            f["value"] = m.GetValue32();
            f["offset"] = m.GetPieceOffset();
            f["remaining"] = m.GetRemaining();
            break;
        case kDescription:
            f["id"] = IdJson(m.IdPlace());
            f["total"] = m.GetTotalSize();
            f["value"] = m.GetValue32();
            break;
        case kFilePod:
            f["total"] = m.GetTotalSize();
            // This message has no offset of its own to read: Pump uses it only for the start of
            // the archive.
            f["offset"] = 0;
            f["data_size"] = m.GetDataSize();
            break;
        case kPodPiece:
            f["offset"] = m.GetPieceOffset();
            f["data_size"] = m.TextLength();
            break;
        case kXferStatus:
            f["class"] = m.GetClass();
            f["status"] = m.GetTransferStatus();
            f["id"] = IdJson(m.IdPlace());
            break;
        default:
            break;
        }
        return f;
    }

private:
    // Only records the refusal. The peer gets no answer, and a transfer under way goes on.
    void Refuse(Conn& c, const char* why) {
        s_.transcript().Event(c.channel, {{"event", "upgrade message refused"}, {"why", why}});
    }

    bool Offered(const std::string& query) const {
        const Config& cfg = s_.config();
        if (archive_.empty() || cfg.upgrade_query_status != 0) return false;
        if (cfg.upgrade_query.empty()) return true;
        char want[6];
        // Brings the configured text to exactly five characters, padded with blanks on the left or
        // cut: "AB" becomes "   AB" and "ABCDEFG" becomes "ABCDE". The sixth byte of the buffer is
        // the terminator.
        std::snprintf(want, sizeof want, "%5.5s", cfg.upgrade_query.c_str());
        return query == want;
    }

    // The upgrade client's query: the count of its text at 6, the 5 characters from 8.
    void Query(AppPeer& peer, Conn& c, const ::ServerMessage& m) {
        if (m.Size() < 13 || m.ReadWord(6) != 5) return Refuse(c, "query of another layout");
        std::string query(m.Data() + 8, m.Data() + 13);
        const Config& cfg = s_.config();
        // A configured non-zero status is sent as the refusal; with 0 configured, an empty archive
        // or a query that does not match gives 1.
        std::uint16_t status = Offered(query)
                                   ? 0
                                   : static_cast<std::uint16_t>(
                                         cfg.upgrade_query_status ? cfg.upgrade_query_status : 1);
        ::ServerMessage r = Out(14, kQueryReply);
        r.SetClass(m.GetClass());
        r.SetStatus(status);
        if (status == 0) r.SetId(ItemId(id_.data()));
        Send(peer, c, r);
    }

    // The empty archive is ruled out explicitly because its hash would still yield an id that
    // could match.
    bool OurId(const std::uint8_t* place) const {
        return place && !archive_.empty() && std::memcmp(place, id_.data(), 8) == 0;
    }

    void XferStatus(AppPeer& peer, Conn& c, std::uint32_t status) {
        ::ServerMessage r = Out(16, kXferStatus);
        r.SetClass(kContentClass);
        r.WriteDword(4, status); // all 32 bits, beyond what the status setter carries
        r.WriteBytes(8, id_.data(), 8);
        Send(peer, c, r);
    }

    // The id is checked before the class, so a foreign id gets kNoSuchItem whatever class it
    // names. Class 2 is answered at once with the description; the content class only arms the
    // transfer for OnIdle.
    void ItemRequest(AppPeer& peer, Conn& c, const ::ServerMessage& m) {
        if (m.Size() < 16) return Refuse(c, "item request shorter than 16 bytes");
        std::int16_t cls = m.GetClass();
        if (!OurId(m.IdPlace())) return XferStatus(peer, c, kNoSuchItem);
        if (cls == 2) return Description(peer, c);
        if (cls != kContentClass) return Refuse(c, "item request of an unknown class");
        Start(0, m.GetDataSize());
    }

    void Resume(AppPeer& peer, Conn& c, const ::ServerMessage& m) {
        if (m.Size() < 26) return Refuse(c, "resume request shorter than 26 bytes");
        auto offset = static_cast<std::uint32_t>(m.GetPieceOffset());
        auto remaining = static_cast<std::uint32_t>(m.GetRemaining());
        if (!archive_.empty() && !OurId(m.IdPlace())) {
            // Another item, or the archive changed: the download starts again.
            s_.transcript().Event(c.channel,
                                  {{"event", "resume of another item"}, {"restart", true}});
            return Start(0, 0);
        }
        if (archive_.empty()) return XferStatus(peer, c, kNoSuchItem);
        // Offset and remainder must add up to the archive: with 10000 bytes, 4480 and 5520 resume,
        // but 4480 and 5000 start again from 0. An offset equal to the size with nothing remaining
        // is accepted, and Pump then sends just the final status.
        if (offset > archive_.size() || std::uint64_t{offset} + remaining != archive_.size()) {
            s_.transcript().Event(
                c.channel,
                {{"event", "resume offset refused"}, {"offset", offset}, {"restart", true}});
            return Start(0, 0);
        }
        Start(offset, 0);
    }

    void Description(AppPeer& peer, Conn& c) {
        const std::string& text = s_.config().upgrade_description;
        // The fixed part takes 47 bytes, so the text is cut at 4049 to keep the message within
        // 4096.
        std::size_t n = std::min(text.size(), kUpgradeMessageMax - 47);
        ::ServerMessage r = Out(47 + n, kDescription); // an empty first text
        r.SetId(ItemId(id_.data()));
        r.SetDescriptionWord(10, kItemVersion);
        r.SetTotalSize(static_cast<std::uint32_t>(archive_.size()));
        r.SetValue32(value_);
        r.SetText2(text.data(), static_cast<std::uint16_t>(n));
        Send(peer, c, r);
    }

    // The configured piece size wins over the one asked for. Sizes 0 and 0xFFFF select 2240, and
    // larger ones are cut to 4096 - 24 = 4072, so 8000 becomes 4072. The longer of the two headers
    // is used for the limit, so that either kind of message fits.
    void Start(std::size_t offset, std::size_t asked) {
        int piece = s_.config().upgrade_piece_size;
        piece_ = piece > 0 ? static_cast<std::size_t>(piece) : asked;
        if (piece_ == 0 || piece_ == 0xFFFF) piece_ = 2240;
        piece_ = std::min(piece_, kUpgradeMessageMax - kFilePodHeader);
        next_ = offset;
        first_ = offset == 0;
        sending_ = true;
        faulted_ = false;
    }

    // The configured fault, once enough of the archive was sent: true when it replaced the
    // piece.
    bool Fault(AppPeer& peer, Conn& c) {
        const Config& cfg = s_.config();
        // The opening kFilePod is left intact, and data must remain. With a fault at 3000 and
        // pieces of 2240, the piece at 2240 goes out normally and the fault comes at 4480.
        if (cfg.upgrade_fault == UpgradeFault::None || faulted_ || first_ ||
            next_ < static_cast<std::size_t>(cfg.upgrade_fault_at) || next_ >= archive_.size())
            return false;
        // Limits the fault to one per transfer; Start arms it again.
        faulted_ = true;
        switch (cfg.upgrade_fault) {
        case UpgradeFault::WrongOffset:
            s_.transcript().Event(c.channel,
                                  {{"event", "piece at a wrong offset"}, {"offset", next_}});
            // The piece names the byte after the one it starts with, and is the last one sent.
            next_ += 1;
            sending_ = false;
            // False lets Pump send the piece although sending_ is already cleared.
            return false;
        case UpgradeFault::EarlyXfer:
            s_.transcript().Event(c.channel,
                                  {{"event", "early transfer status"}, {"offset", next_}});
            sending_ = false;
            XferStatus(peer, c, 33);
            return true;
        case UpgradeFault::Silent:
            s_.transcript().Event(c.channel, {{"event", "transfer silent"}, {"offset", next_}});
            // Nothing tells the peer: the circuit stays open and no more data or status follows.
            sending_ = false;
            return true;
        case UpgradeFault::None:
            break;
        }
        return false;
    }

    // Takes one step: drop the circuit, finish, apply a fault or send a piece. The drop is tested
    // first, so a drop offset equal to the archive size replaces the final status.
    void Pump(AppPeer& peer, Conn& c) {
        const Config& cfg = s_.config();
        // A negative setting turns the drop off. TakeUpgradeDrop comes last in the condition, so
        // it is called only once the offset is reached.
        if (cfg.upgrade_drop_after >= 0 &&
            next_ >= static_cast<std::size_t>(cfg.upgrade_drop_after) && s_.TakeUpgradeDrop()) {
            sending_ = false;
            s_.transcript().Event(c.channel, {{"event", "transfer dropped"}, {"offset", next_}});
            s_.QueueClose(c, Chunk::Kind::Fin, 0);
            return;
        }
        if (next_ >= archive_.size() && !first_) {
            sending_ = false;
            XferStatus(peer, c, cfg.upgrade_xfer_status);
            return;
        }
        // Taken before Fault can move next_: the bytes are read from here, while the piece states
        // next_. A wrong offset at 4480 thus sends the bytes from 4480 labelled 4481.
        std::size_t from = next_;
        if (Fault(peer, c)) return;
        // The last piece is whatever is left: 5000 bytes in pieces of 2240 go as 2240, 2240 and
        // 520. The limit set in Start keeps the count within 16 bits.
        std::size_t d = std::min(piece_, archive_.size() - from);
        auto count = static_cast<std::uint16_t>(d);
        if (first_) {
            ::ServerMessage r = Out(kFilePodHeader + d, kFilePod);
            r.WriteBytes(2, id_.data(), 8);
            r.SetVersion(kItemVersion);
            r.SetClass(kContentClass);
            r.SetTotalSize(static_cast<std::uint32_t>(archive_.size()));
            r.SetText2(archive_.data() + from, count);
            first_ = false;
            next_ = from + d;
            return Send(peer, c, r);
        }
        ::ServerMessage r = Out(kPodPieceHeader + d, kPodPiece);
        r.WriteBytes(2, id_.data(), 8);
        r.SetVersion(kItemVersion);
        r.SetClass(kContentClass);
        r.SetPieceOffset(static_cast<std::uint32_t>(next_));
        r.SetText(archive_.data() + from, count);
        next_ = from + d;
        Send(peer, c, r);
    }

    Service& s_;
    // Must stay declared before id_ and value_, whose initialisers read it; members are
    // initialised in declaration order.
    const Bytes& archive_;
    std::array<std::uint8_t, 8> id_;
    std::uint32_t value_;
    bool sending_ = false;
    // True until the kFilePod message of a transfer from offset 0 is made.
    bool first_ = false;
    bool faulted_ = false;
    // Offset of the next archive byte to send.
    std::size_t next_ = 0;
    // Archive bytes per message, 1 to 4072 once Start has run.
    std::size_t piece_ = 0;
};

} // namespace

// The lowest byte of the hash comes first on any host: 0x0102030405060708 gives 08 07 06 05 04 03
// 02 01.
std::array<std::uint8_t, 8> ArchiveItemId(ByteView archive) {
    std::array<std::uint8_t, 8> id{};
    std::uint64_t h = Fnv64(archive);
    for (int i = 0; i < 8; ++i)
        id[i] = static_cast<std::uint8_t>(h >> (8 * i));
    return id;
}

// Takes bits 17 to 48 of the hash and sets the lowest one, so the value is never 0.
std::uint32_t ArchiveValue(ByteView archive) {
    return static_cast<std::uint32_t>(Fnv64(archive) >> 17) | 1u;
}

// The application keeps a reference to the service, which must outlive it.
std::unique_ptr<Application> MakeUpgradeApplication(Service& service) {
    return std::make_unique<UpgradeApplication>(service);
}

} // namespace svc
