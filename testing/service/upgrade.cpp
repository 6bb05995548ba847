/*
 * Serves one update archive to a client over an application circuit. OnMessage picks a handler by
 * message type; small replies go out at once, while a content or resume request only sets the
 * transfer state through Start. OnIdle then calls Pump, which sends one piece at a time from that
 * state until it ends with a transfer status or a deliberate drop. The item id, a hash of the
 * archive, ties a resume to the same bytes. Describe decodes messages for logging and changes
 * nothing.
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

// FNV-1a: xor the byte in, then multiply, with the product wrapping modulo 2^64. Empty input gives
// the starting constant.
std::uint64_t Fnv64(ByteView b) {
    std::uint64_t h = 14695981039346656037ull;
    for (auto c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Null marks an unknown type, for which Describe returns an empty object.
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

// The message starts out all zero, so fields a builder does not set are sent as zero.
Bytes Message(std::size_t size, std::uint16_t type) {
    Bytes m(size, 0);
    Set16(m.data(), type);
    return m;
}

class UpgradeApplication : public Application {
public:
    explicit UpgradeApplication(Service& s)
        : s_(s), archive_(s.archive()), id_(ArchiveItemId(archive_)),
          value_(ArchiveValue(archive_)) {}

    // Checks only that the type can be read; each handler checks its own length. A refused message
    // is logged but not answered, and a transfer already running goes on.
    void OnMessage(AppPeer& peer, Conn& c, ByteView m) override {
        if (m.size() < 2) return Refuse(c, "message shorter than its type");
        switch (Get16(m.data())) {
        case kQuery:
            return Query(peer, c, m);
        case kItemRequest:
            return ItemRequest(peer, c, m);
        case kResumeRequest:
            return Resume(peer, c, m);
        case kAbandon:
            // Stops further pieces from being made; those already handed to the peer are not
            // recalled.
            sending_ = false;
            s_.transcript().Event(c.channel, {{"event", "transfer abandoned"}, {"offset", next_}});
            return;
        default:
            return Refuse(c, "unknown message type");
        }
    }

    // Pieces are made on demand, so a large archive is not copied into the queue at once. The
    // limit is tested before each piece, so the queue can pass it by up to one message.
    void OnIdle(AppPeer& peer, Conn& c) override {
        while (sending_ && c.Queued() < kPumpQueue)
            Pump(peer, c);
    }

    nlohmann::json Describe(ByteView m) const override {
        nlohmann::json f = nlohmann::json::object();
        if (m.size() < 2) return f;
        std::uint16_t t = Get16(m.data());
        const char* name = TypeName(t);
        if (!name) return f;
        f["upgrade"] = name;
        // These readers give JSON null when the field lies past the end, so a truncated message
        // can still be logged: in a 5-byte message, w(4) needs 6 bytes and yields null.
        auto w = [&](std::size_t at) -> nlohmann::json {
            return at + 2 <= m.size() ? nlohmann::json(Get16(&m[at])) : nlohmann::json();
        };
        auto d = [&](std::size_t at) -> nlohmann::json {
            return at + 4 <= m.size() ? nlohmann::json(Get32(&m[at])) : nlohmann::json();
        };
        auto id = [&](std::size_t at) -> nlohmann::json {
            return at + 8 <= m.size() ? nlohmann::json(Hex(m.subspan(at, 8))) : nlohmann::json();
        };
        switch (t) {
        case kQuery:
            f["class"] = w(2);
            if (m.size() >= 13) f["query"] = std::string(m.begin() + 8, m.begin() + 13);
            break;
        case kQueryReply:
            f["class"] = w(2);
            f["status"] = w(4);
            f["id"] = id(6);
            break;
        case kItemRequest:
            f["class"] = w(2);
            f["id"] = id(6);
            f["data_size"] = w(14);
            break;
        case kResumeRequest:
            f["class"] = w(2);
            f["id"] = id(4);
            f["version"] = w(12);
            f["value"] = d(14);
            f["offset"] = d(18);
            f["remaining"] = d(22);
            break;
        case kDescription:
            f["id"] = id(2);
            f["total"] = d(32);
            f["value"] = d(40);
            break;
        case kFilePod:
            f["total"] = d(14);
            // The FILEPOD has no offset field; it is sent only for a transfer that starts at zero.
            f["offset"] = 0;
            f["data_size"] = w(22);
            break;
        case kPodPiece:
            f["offset"] = d(14);
            f["data_size"] = w(18);
            break;
        case kXferStatus:
            f["class"] = w(2);
            f["status"] = d(4);
            f["id"] = id(8);
            break;
        default:
            break;
        }
        return f;
    }

private:
    void Refuse(Conn& c, const char* why) {
        s_.transcript().Event(c.channel, {{"event", "upgrade message refused"}, {"why", why}});
    }

    // A configured nonzero status or an empty archive means no offer, whatever the query. An empty
    // configured query accepts any text; otherwise it is padded as the client pads it, so "/UC"
    // matches only two blanks and "/UC".
    bool Offered(const std::string& query) const {
        const Config& cfg = s_.config();
        if (archive_.empty() || cfg.upgrade_query_status != 0) return false;
        if (cfg.upgrade_query.empty()) return true;
        char want[6];
        std::snprintf(want, sizeof want, "%5.5s", cfg.upgrade_query.c_str());
        return query == want;
    }

    void Query(AppPeer& peer, Conn& c, ByteView m) {
        if (m.size() < 13 || Get16(&m[6]) != 5) return Refuse(c, "query of another layout");
        std::string query(m.begin() + 8, m.begin() + 13);
        const Config& cfg = s_.config();
        // A configured status is reported as it is; a plain mismatch or an empty archive gives 1.
        // The id is filled in only for status 0 and stays zero otherwise.
        std::uint16_t status = Offered(query)
                                   ? 0
                                   : static_cast<std::uint16_t>(
                                         cfg.upgrade_query_status ? cfg.upgrade_query_status : 1);
        Bytes r = Message(14, kQueryReply);
        Set16(&r[2], Get16(&m[2]));
        Set16(&r[4], status);
        if (status == 0) std::memcpy(&r[6], id_.data(), 8);
        peer.Send(c, r);
    }

    // The length test comes first, so the comparison never reads past the message. An empty
    // archive matches no id.
    bool OurId(ByteView m, std::size_t at) const {
        return m.size() >= at + 8 && !archive_.empty() && std::memcmp(&m[at], id_.data(), 8) == 0;
    }

    // Carries the service's own id, even when the request named another item.
    void XferStatus(AppPeer& peer, Conn& c, std::uint32_t status) {
        Bytes r = Message(16, kXferStatus);
        Set16(&r[2], kContentClass);
        Set32(&r[4], status);
        std::memcpy(&r[8], id_.data(), 8);
        peer.Send(c, r);
    }

    void ItemRequest(AppPeer& peer, Conn& c, ByteView m) {
        if (m.size() < 16) return Refuse(c, "item request shorter than 16 bytes");
        std::uint16_t cls = Get16(&m[2]);
        // The id is checked before the class, so a foreign id gets a status reply even with an
        // unknown class.
        if (!OurId(m, 6)) return XferStatus(peer, c, kNoSuchItem);
        if (cls == 2) return Description(peer, c);
        if (cls != kContentClass) return Refuse(c, "item request of an unknown class");
        Start(0, Get16(&m[14]));
    }

    // Once the length is right, a resume that does not fit is not an error to the client: a
    // foreign id or an inconsistent offset restarts the download from zero. Only an empty archive
    // is answered with a failure status.
    void Resume(AppPeer& peer, Conn& c, ByteView m) {
        if (m.size() < 26) return Refuse(c, "resume request shorter than 26 bytes");
        std::uint32_t offset = Get32(&m[18]);
        std::uint32_t remaining = Get32(&m[22]);
        if (!archive_.empty() && !OurId(m, 4)) {
            // Another item, or the archive changed: the download starts again.
            s_.transcript().Event(c.channel,
                                  {{"event", "resume of another item"}, {"restart", true}});
            return Start(0, 0);
        }
        if (archive_.empty()) return XferStatus(peer, c, kNoSuchItem);
        // For an archive of 9445 bytes, offset 3000 must come with 6445 remaining. Offset 9445
        // with 0 remaining is accepted, and Pump then sends just the transfer status.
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
        // Longer text is cut to 4049 bytes, which keeps the message within 4096.
        std::size_t n = std::min(text.size(), kUpgradeMessageMax - 47);
        Bytes r = Message(47 + n, kDescription);
        std::memcpy(&r[2], id_.data(), 8);
        Set16(&r[10], kItemVersion);
        Set32(&r[32], static_cast<std::uint32_t>(archive_.size()));
        Set32(&r[40], value_);
        Set16(&r[45], static_cast<std::uint16_t>(n));
        std::memcpy(&r[47], text.data(), n);
        peer.Send(c, r);
    }

    // Sets up a transfer, replacing any that is running; the sending is left to OnIdle. A positive
    // configured piece size wins over the one asked for, and 2240 is used when neither is given.
    void Start(std::size_t offset, std::size_t asked) {
        int piece = s_.config().upgrade_piece_size;
        piece_ = piece > 0 ? static_cast<std::size_t>(piece) : asked;
        if (piece_ == 0) piece_ = 2240;
        // The larger of the two headers is subtracted, so either kind of piece fits: a request for
        // 8000 becomes 4072.
        piece_ = std::min(piece_, kUpgradeMessageMax - kFilePodHeader);
        next_ = offset;
        first_ = offset == 0;
        sending_ = true;
    }

    void Pump(AppPeer& peer, Conn& c) {
        const Config& cfg = s_.config();
        // A negative setting turns the drop off. TakeUpgradeDrop is tested last, so it is called
        // only once the threshold is reached. The test falls between pieces: with 2240-byte pieces
        // and a limit of 4000, the drop comes at 4480, and no transfer status is sent.
        if (cfg.upgrade_drop_after >= 0 &&
            next_ >= static_cast<std::size_t>(cfg.upgrade_drop_after) && s_.TakeUpgradeDrop()) {
            sending_ = false;
            s_.transcript().Event(c.channel, {{"event", "transfer dropped"}, {"offset", next_}});
            s_.QueueClose(c, Chunk::Kind::Fin, 0);
            return;
        }
        // The status goes out in a call of its own after the last piece. Clearing sending_ is what
        // ends the loop in OnIdle.
        if (next_ >= archive_.size() && !first_) {
            sending_ = false;
            XferStatus(peer, c, cfg.upgrade_xfer_status);
            return;
        }
        std::size_t d = std::min(piece_, archive_.size() - next_);
        Bytes r;
        if (first_) {
            r = Message(kFilePodHeader + d, kFilePod);
            std::memcpy(&r[2], id_.data(), 8);
            Set16(&r[10], kItemVersion);
            Set16(&r[12], kContentClass);
            Set32(&r[14], static_cast<std::uint32_t>(archive_.size()));
            Set16(&r[22], static_cast<std::uint16_t>(d));
            std::memcpy(&r[24], archive_.data() + next_, d);
            first_ = false;
        } else {
            r = Message(kPodPieceHeader + d, kPodPiece);
            std::memcpy(&r[2], id_.data(), 8);
            Set16(&r[10], kItemVersion);
            Set16(&r[12], kContentClass);
            // Offset 14 holds this piece's position here, but the archive's total size in a
            // FILEPOD.
            Set32(&r[14], static_cast<std::uint32_t>(next_));
            Set16(&r[18], static_cast<std::uint16_t>(d));
            std::memcpy(&r[20], archive_.data() + next_, d);
        }
        next_ += d;
        peer.Send(c, r);
    }

    Service& s_;
    // Must stay declared before id_ and value_, which are computed from it during construction.
    // Both are computed once, so the archive must not change while this object lives.
    const Bytes& archive_;
    std::array<std::uint8_t, 8> id_;
    std::uint32_t value_;
    bool sending_ = false;
    bool first_ = false;
    // Offset of the next archive byte to send; Start sets it and Pump moves it on by each piece.
    std::size_t next_ = 0;
    std::size_t piece_ = 0;
};

} // namespace

// The hash is stored lowest byte first by shifting, so the id does not depend on the host's byte
// order.
std::array<std::uint8_t, 8> ArchiveItemId(ByteView archive) {
    std::array<std::uint8_t, 8> id{};
    std::uint64_t h = Fnv64(archive);
    for (int i = 0; i < 8; ++i)
        id[i] = static_cast<std::uint8_t>(h >> (8 * i));
    return id;
}

std::uint32_t ArchiveValue(ByteView archive) {
    // Takes bits 17 to 48 of the hash and sets the lowest bit, so the value is never zero.
    return static_cast<std::uint32_t>(Fnv64(archive) >> 17) | 1u;
}

std::unique_ptr<Application> MakeUpgradeApplication(Service& service) {
    return std::make_unique<UpgradeApplication>(service);
}

} // namespace svc
