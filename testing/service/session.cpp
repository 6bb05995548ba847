/*
 * Plays the service's end of one session circuit. The first message on the circuit is taken as the
 * login, and later ones as application requests. The login is logged with its password masked,
 * checked against the configuration, and answered by a queued reply, which a close or server
 * messages can follow. A request is ignored, refused on the same circuit, or answered by a new
 * connection back to the client. Outgoing messages go through the service's queue, and their
 * transcript lines are written by callbacks, so those callbacks hold their own copies.
 */
#include "session.h"

#include <ctime>

#include "appcircuit.h"

namespace svc {
namespace {

// The framed bytes of a payload as they were on the wire, for the transcript.
Bytes Wire(ByteView payload) {
    return Frame(payload);
}

// Moves mask ranges from payload offsets to frame offsets, since the frame has a two-byte length
// in front. For user ab the password starts at payload offset 8 and is masked from 10 on.
MaskRanges Shift(MaskRanges m) {
    for (auto& r : m)
        r.first += 2;
    return m;
}

// Keeps the service by reference, so the service must outlive the peer.
class SessionPeer : public Peer {
public:
    SessionPeer(Service& s, const Announcement& a, const std::array<std::uint8_t, 4>& source)
        : s_(s), announcement_(a), source_(source) {}

    // The flag turns with the first message, whether or not that login is accepted.
    void OnMessage(Conn& c, Bytes& payload) override {
        if (!logged_in_)
            Login(c, payload);
        else
            Request(c, payload);
    }

    // A circuit that closes before its first message does not count as an ended session.
    void OnClosed(Conn&, const std::string&) override {
        if (logged_in_) s_.SessionEnded();
    }

private:
    // The ranges in m are payload offsets; "length" counts the payload without its prefix.
    void Log(Conn& c, const char* dir, ByteView payload, nlohmann::json f,
             const MaskRanges& m = {}) {
        f["length"] = payload.size();
        s_.transcript().Bytes(c.channel, dir, Wire(payload), std::move(f), Shift(m));
    }

    // Queues a message whose transcript line is written when it goes out.
    void Send(Conn& c, Bytes payload, int delay_ms, nlohmann::json f) {
        // The callback runs later, so it captures the transcript pointer and copies of the rest,
        // and refers to neither this peer nor the connection.
        auto* t = &s_.transcript();
        std::string ch = c.channel;
        Bytes copy = payload;
        s_.QueueMessage(c, payload, delay_ms, [t, ch, copy, f]() mutable {
            f["length"] = copy.size();
            t->Bytes(ch, "out", Frame(copy), f);
        });
    }

    void Login(Conn& c, Bytes& payload) {
        const Config& cfg = s_.config();
        auto login = ParseLogin(payload);
        // A wrong kind is treated like a failed parse. The size test keeps the unsigned
        // subtraction from wrapping: a payload of four bytes or fewer gives an empty range, one of
        // ten masks six bytes.
        if (!login || login->kind != kLoginKind) {
            // The password's place is unknown: everything after the first two words is masked.
            Log(c, "in", payload, {{"message", "unreadable login"}},
                {{4, payload.size() > 4 ? payload.size() - 4 : 0}});
            s_.QueueClose(c, Chunk::Kind::Fin, 0);
            logged_in_ = true; // counts as a session that ended
            return;
        }
        // The password is hidden twice: as a field by the stars, and in the bytes by the range.
        Log(c, "in", payload,
            {{"message", "login"},
             {"kind", login->kind},
             {"user", login->user},
             {"password", "***"},
             {"password_length", login->password.size()},
             {"tail", login->tail}},
            {{login->password_offset, login->password.size()}});
        logged_in_ = true;
        user_ = login->user;

        std::uint16_t status = 0;
        std::string why;
        // The version is checked first, so a wrong version together with a wrong password gives 3.
        // A negative expect_version turns the check off, and without accounts every name and
        // password passes.
        if (cfg.expect_version >= 0 && announcement_.version != cfg.expect_version) {
            status = 3;
            why = "version";
        } else if (s_.HasAccounts() && !s_.CheckLogin(login->user, login->password)) {
            status = 2;
            why = "user name or password";
        }
        // A configured status replaces the result of the checks but not the reason, so the refusal
        // event below still tells what the checks found.
        if (cfg.reply_status) status = *cfg.reply_status;
        if (!why.empty())
            s_.transcript().Event(c.channel, {{"event", "login refused"}, {"why", why}});

        std::uint32_t time = cfg.server_time ? *cfg.server_time : ServerMinutes(std::time(nullptr));
        Bytes reply = LoginReply(cfg.reply_word0, status, time, cfg.login_value);
        // Cuts the reply or pads it with zeros before it is framed, so the prefix agrees with the
        // new length.
        reply.resize(static_cast<std::size_t>(cfg.reply_length), 0);
        int delay = cfg.reply_delay_ms;
        // The close takes the place of the reply and uses the reply's delay.
        if (cfg.close == CloseMode::FinBeforeReply || cfg.close == CloseMode::RstBeforeReply) {
            s_.QueueClose(
                c, cfg.close == CloseMode::FinBeforeReply ? Chunk::Kind::Fin : Chunk::Kind::Rst,
                delay);
            return;
        }
        Send(c, reply, delay,
             {{"message", "login reply"},
              {"status", status},
              {"server_time", time},
              {"login_value", cfg.login_value}});
        // A close after the reply also leaves out the server messages.
        if (cfg.close == CloseMode::FinAfterReply || cfg.close == CloseMode::RstAfterReply) {
            s_.QueueClose(
                c, cfg.close == CloseMode::FinAfterReply ? Chunk::Kind::Fin : Chunk::Kind::Rst,
                cfg.close_delay_ms);
            return;
        }
        if (status == 0) ServerMessages(c);
    }

    void ServerMessages(Conn& c) {
        const Config& cfg = s_.config();
        if (cfg.server_messages.empty()) return;
        // Without burst each message is queued with its own delay; with burst only the first one's
        // delay counts.
        if (!cfg.burst) {
            for (const auto& m : cfg.server_messages)
                Send(c, ServerMessage(m.kind, m.length), m.delay_ms,
                     {{"message", "server message"}, {"kind", m.kind}});
            return;
        }
        // All of them in one piece.
        Bytes all;
        // The single frames are kept beside the joined bytes so that the transcript still gets one
        // line per message.
        std::vector<Bytes> each;
        for (const auto& m : cfg.server_messages) {
            each.push_back(Frame(ServerMessage(m.kind, m.length)));
            all.insert(all.end(), each.back().begin(), each.back().end());
        }
        auto* t = &s_.transcript();
        std::string ch = c.channel;
        std::vector<std::uint16_t> kinds;
        for (const auto& m : cfg.server_messages)
            kinds.push_back(m.kind);
        // The bytes are already framed, hence the raw queue. Index 0 exists because an empty list
        // returned above.
        s_.QueueRaw(c, all, cfg.server_messages[0].delay_ms, [t, ch, each, kinds] {
            for (std::size_t i = 0; i < each.size(); ++i)
                t->Bytes(ch, "out", each[i],
                         {{"message", "server message"},
                          {"kind", kinds[i]},
                          {"length", each[i].size() - 2},
                          {"burst", true}});
        });
    }

    void Request(Conn& c, Bytes& payload) {
        const Config& cfg = s_.config();
        auto r = ParseAppRequest(payload);
        // An unreadable request is only logged; the circuit stays open.
        if (!r || r->kind != kAppRequestKind) {
            Log(c, "in", payload, {{"message", "unknown"}});
            return;
        }
        Log(c, "in", payload,
            {{"message", "application request"},
             {"kind", r->kind},
             {"application", r->app},
             {"version", r->version},
             {"address", FormatIPv4(r->address)},
             {"port", r->port}});
        // An entry for this application overrides the default action.
        AppAction action = cfg.app_default;
        if (auto it = cfg.apps.find(r->app); it != cfg.apps.end()) action = it->second;
        // Only a call-back is turned into a refusal here; an application set to silent stays
        // silent. User name and version must both match.
        if (r->app == kUpgradeAppId && action == AppAction::Callback &&
            (user_ != cfg.upgrade_user || announcement_.version != cfg.upgrade_version)) {
            s_.transcript().Event(
                c.channel, {{"event", "application refused"}, {"why", "not the upgrade client"}});
            action = AppAction::Unavailable;
        }
        if (action == AppAction::Silent) return;
        if (action == AppAction::Unavailable) {
            Send(c, ServerMessage(kUnavailableKind, 8), 0,
                 {{"message", "server message"},
                  {"kind", kUnavailableKind},
                  {"application", r->app}});
            return;
        }
        std::array<std::uint8_t, 4> target = r->address;
        bool unusable = target == std::array<std::uint8_t, 4>{} ||
                        target == std::array<std::uint8_t, 4>{255, 255, 255, 255};
        if (cfg.callback_to == CallbackTo::Source ||
            (cfg.callback_to == CallbackTo::Auto && unusable))
            target = source_;
        int k = s_.NextNumber();
        // The call-back is a separate connection with its own peer. Its channel name joins the
        // running number and the application, such as app#2:7.
        s_.StartConnect(target, r->port, cfg.app_callback_from,
                        "app#" + std::to_string(k) + ":" + std::to_string(r->app),
                        std::make_unique<AppPeer>(s_, r->app, MakeApplication(s_, r->app)),
                        cfg.app_callback_delay_ms, false);
    }

    Service& s_;
    Announcement announcement_;
    // Fallback target for application call-backs.
    std::array<std::uint8_t, 4> source_;
    bool logged_in_ = false;
    // Kept from the login because Request needs it for the upgrade check.
    std::string user_;
};

} // namespace

std::unique_ptr<Peer> MakeSessionPeer(Service& service, const Announcement& announcement,
                                      const std::array<std::uint8_t, 4>& source) {
    return std::make_unique<SessionPeer>(service, announcement, source);
}

} // namespace svc
