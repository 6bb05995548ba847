/*
 * Carries application messages over one circuit as compressed blocks and picks the application
 * that answers them. An incoming block is expanded, written to the transcript and passed to the
 * application, whose replies come back through Send, which compresses and queues them and can
 * spoil one chosen block on purpose. The compressor, the expander, the block count and the failed
 * flag belong to one AppPeer; once a block fails to expand, the flag keeps further messages and
 * idle calls from the application.
 */
#include "appcircuit.h"

#include "upgrade.h"

namespace svc {
namespace {

// Transcript lines of bulk traffic show this many bytes at most.
constexpr std::size_t kHexLimit = 512;

class EchoApplication : public Application {
public:
    void OnMessage(AppPeer& peer, Conn& c, ByteView message) override { peer.Send(c, message); }
};

// An empty view counts as printable, so Fields tests for emptiness first.
bool Printable(ByteView b) {
    for (auto ch : b)
        if (ch < 0x20 || ch > 0x7E) return false;
    return true;
}

} // namespace

std::unique_ptr<Application> MakeApplication(Service& service, std::uint16_t app_id) {
    if (app_id == kUpgradeAppId) return MakeUpgradeApplication(service);
    return std::make_unique<EchoApplication>();
}

AppPeer::AppPeer(Service& service, std::uint16_t app_id, std::unique_ptr<Application> app)
    : service_(service), app_id_(app_id), app_(std::move(app)),
      compressor_(std::make_unique<DcCompressor>()), expander_(std::make_unique<DcExpander>()) {
    compressor_->set_trace(0);
    expander_->set_trace(0);
}

void AppPeer::OnConnected(Conn& c) {
    app_->OnOpen(*this, c);
}

void AppPeer::OnIdle(Conn& c) {
    if (!failed_) app_->OnIdle(*this, c);
}

nlohmann::json AppPeer::Fields(ByteView block, ByteView message) const {
    nlohmann::json f = {
        {"application", app_id_}, {"block_length", block.size()}, {"length", message.size()}};
    if (!block.empty()) f["block_type"] = block[0];
    // Text is shown only when it is complete: a printable message of 513 bytes goes out as the hex
    // of its first 512.
    if (!message.empty() && Printable(message) && message.size() <= kHexLimit)
        f["text"] = std::string(message.begin(), message.end());
    else if (!message.empty())
        f["message"] = Hex(message.first(std::min(message.size(), kHexLimit)));
    nlohmann::json more = app_->Describe(message);
    // The application's own fields go in last, so one that reuses a general name such as length
    // replaces it.
    for (auto it = more.begin(); it != more.end(); ++it)
        f[it.key()] = it.value();
    return f;
}

void AppPeer::OnMessage(Conn& c, Bytes& block) {
    Transcript& t = service_.transcript();
    Bytes wire = Frame(block);
    ByteView shown(wire.data(), std::min(wire.size(), kHexLimit));
    if (failed_) return;
    DcResult r = expander_->Expand(block.data(), block.size(), nullptr, 0);
    if (!r) {
        t.Bytes(c.channel, "in", shown,
                {{"application", app_id_},
                 {"block_length", block.size()},
                 {"error", DcStatusText(r.status)}});
        t.Event(c.channel, {{"event", "bad block"}, {"why", DcStatusText(r.status)}});
        failed_ = true;
        service_.QueueClose(c, Chunk::Kind::Fin, 0);
        return;
    }
    // The application gets its own copy, which does not depend on the expander's storage.
    Bytes message(expander_->LastOutput().begin(), expander_->LastOutput().end());
    t.Bytes(c.channel, "in", shown, Fields(block, message));
    app_->OnMessage(*this, c, message);
}

void AppPeer::Send(Conn& c, ByteView message) {
    const Config& cfg = service_.config();
    // Counted before the compressor runs, so a message it refuses still uses up a number that
    // block_fault_at can name.
    ++blocks_sent_;
    BlockFault fault = blocks_sent_ == cfg.block_fault_at ? cfg.block_fault : BlockFault::None;
    Bytes block;
    if (fault == BlockFault::Overlong) {
        // A stored block of a message longer than any circuit read may take.
        constexpr std::uint16_t kLong = 33000;
        block.push_back(4);
        Put16(block, kLong);
        // The size is the total: 1 type byte, 2 length bytes and 33000 of filler make 33003.
        block.resize(3 + kLong, 'x');
    } else if (fault != BlockFault::Empty) {
        DcResult r = compressor_->Compress(message.data(), message.size(), nullptr, 0);
        if (!r) {
            service_.transcript().Event(c.channel, {{"event", "message not sent"},
                                                    {"why", DcStatusText(r.status)},
                                                    {"length", message.size()}});
            return;
        }
        block.assign(compressor_->LastBlock().begin(), compressor_->LastBlock().end());
        if (fault == BlockFault::Corrupt) block[0] = 0xEE;
        if (fault == BlockFault::Short) block.resize(1);
    }
    // Fields sees the spoilt block but the original message: an overlong fault shows block_length
    // 33003 beside the real message length.
    nlohmann::json f = Fields(block, message);
    if (fault != BlockFault::None) {
        static const char* names[] = {"none", "corrupt", "truncated", "short", "overlong", "empty"};
        // Indexed by the enum's numeric value, so the names must stay in the order of BlockFault.
        f["fault"] = names[static_cast<int>(fault)];
    }
    Transcript* t = &service_.transcript();
    std::string ch = c.channel;
    Bytes wire = Frame(block);
    // The prefix promises the whole block; half of it comes, then the end of the stream.
    if (fault == BlockFault::Truncated) wire.resize(2 + block.size() / 2);
    Bytes shown(wire.begin(),
                wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), kHexLimit)));
    // Everything is captured by value, so the callback does not rely on c or on locals of Send.
    auto log = [t, ch, shown, f] { t->Bytes(ch, "out", shown, f); };
    // A 100-byte block leaves 2 + 50 = 52 bytes here. The cut frame goes out raw because
    // QueueMessage is given a bare block instead.
    if (fault == BlockFault::Truncated) {
        service_.QueueRaw(c, wire, 0, log);
        service_.QueueClose(c, Chunk::Kind::Fin, 0);
        return;
    }
    service_.QueueMessage(c, block, 0, log);
}

} // namespace svc
