#include "service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "archive.h"
#include "session.h"

namespace svc {
namespace {

// A peer gets OnIdle only while fewer than 262144 bytes wait on its circuit, which bounds how far
// a transfer runs ahead of the socket.
constexpr std::size_t kIdleQueueLimit = 256 * 1024;

// The four address bytes are already in network order and are copied as they are; only the port
// needs converting.
sockaddr_in SockAddr(const std::array<std::uint8_t, 4>& a, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, a.data(), 4);
    sa.sin_port = htons(port);
    return sa;
}

std::string Endpoint(const sockaddr_in& sa) {
    std::array<std::uint8_t, 4> a{};
    std::memcpy(a.data(), &sa.sin_addr, 4);
    return FormatIPv4(a) + ":" + std::to_string(ntohs(sa.sin_port));
}

// The cast truncates, so 1 is added to keep poll() from waking just before the due time and
// spinning: 2.4 ms becomes 3. The cap of one minute only costs an extra turn, since Run works out
// the wait afresh each time.
int Ms(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
}

} // namespace

// Counts unsent bytes: out_offset is the part of the front chunk that has already gone. Fin and
// Rst chunks hold no bytes, so a queue can be non-empty and still count 0.
std::size_t Conn::Queued() const {
    std::size_t n = 0;
    for (const auto& c : out)
        n += c.bytes.size();
    return n - std::min(n, out_offset);
}

Service::Service(Config config, Transcript& transcript)
    : config_(std::move(config)), transcript_(transcript) {}

// Closes descriptors directly rather than through CloseNow, so no peer is called and nothing is
// written to the transcript from here.
Service::~Service() {
    for (auto& [id, c] : conns_)
        if (c->fd >= 0) ::close(c->fd);
    if (udp_fd_ >= 0) ::close(udp_fd_);
    for (auto& [user, password] : accounts_)
        Wipe(password.data(), password.size());
}

bool Service::Start(std::string& error) {
    auto host = ParseIPv4(config_.host);
    if (!host) {
        error = "bad host address " + config_.host;
        return false;
    }
    if (!config_.accounts.empty()) {
        std::ifstream in(config_.accounts);
        if (!in) {
            error = "cannot read the accounts file " + config_.accounts;
            return false;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            // The first blank or tab ends the user name and the run of blanks after it is skipped;
            // the rest, inner blanks included, is the password. "ann  a b" gives user "ann" and
            // password "a b"; a line with no blank gives an empty password. A repeated user keeps
            // the last line's password.
            std::size_t sp = line.find_first_of(" \t");
            std::string user = line.substr(0, sp);
            std::string password;
            if (sp != std::string::npos) {
                std::size_t p = line.find_first_not_of(" \t", sp);
                if (p != std::string::npos) password = line.substr(p);
            }
            accounts_[user] = password;
            Wipe(password.data(), password.size());
            Wipe(line.data(), line.size());
        }
    }
    // A ready archive file takes precedence; the directory is packed only when no file is named.
    if (!config_.upgrade_archive.empty()) {
        std::ifstream in(config_.upgrade_archive, std::ios::binary);
        if (!in) {
            error = "cannot read the archive " + config_.upgrade_archive;
            return false;
        }
        archive_.assign(std::istreambuf_iterator<char>(in), {});
    } else if (!config_.upgrade_dir.empty()) {
        if (!BuildArchive(config_.upgrade_dir, archive_, error)) return false;
    }

    // Non-blocking is required: OnDatagram reads until recvfrom fails, and would otherwise hang
    // the whole loop once the socket is empty.
    udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udp_fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in sa = SockAddr(*host, config_.port);
    if (::bind(udp_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "bind " + Endpoint(sa) + ": " + std::strerror(errno);
        return false;
    }
    // Reads back the address actually bound, because with port 0 the system picks the port.
    socklen_t len = sizeof sa;
    ::getsockname(udp_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    udp_port_ = ntohs(sa.sin_port);
    nlohmann::json f = {{"event", "listening"}, {"address", Endpoint(sa)}};
    if (!archive_.empty()) f["archive_bytes"] = archive_.size();
    transcript_.Event("udp", f);
    return true;
}

// An unknown user or a different length fails at once. Otherwise the XOR of each byte pair is
// gathered in diff without stopping at the first mismatch, and diff stays 0 only if all bytes
// agree.
bool Service::CheckLogin(const std::string& user, const std::string& password) const {
    auto it = accounts_.find(user);
    if (it == accounts_.end() || it->second.size() != password.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < password.size(); ++i)
        diff |= static_cast<unsigned char>(it->second[i] ^ password[i]);
    return diff == 0;
}

void Service::SessionEnded() {
    ++sessions_ended_;
    if (config_.sessions > 0 && sessions_ended_ >= config_.sessions) {
        transcript_.Event("service",
                          {{"event", "session count reached"}, {"sessions", sessions_ended_}});
        // Only the flag is set here; Run notices it at its next check and then closes the
        // remaining circuits, so output still queued by then is not sent.
        stop_ = true;
    }
}

// The callback never runs inside this call, even with a delay of 0; it waits for RunTimers.
void Service::After(int ms, std::function<void()> f) {
    timers_.push_back({Clock::now() + std::chrono::milliseconds(ms), ++timer_seq_, std::move(f)});
}

void Service::RunTimers(Clock::time_point now) {
    // Due timers in the order they were set; a timer may set new ones.
    for (;;) {
        auto due = timers_.end();
        // Among due timers the lowest seq wins, not the earliest time: if one set first for 200 ms
        // and one set second for 100 ms are both due, the first runs first.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->when <= now && (due == timers_.end() || it->seq < due->seq)) due = it;
        if (due == timers_.end()) return;
        // The callback is moved out and its entry erased before the call, because it may call
        // After, and growing timers_ would invalidate the iterator.
        auto f = std::move(due->f);
        timers_.erase(due);
        f();
    }
}

// On a closed circuit the bytes are dropped and on_send never runs.
void Service::QueueRaw(Conn& c, Bytes bytes, int delay_ms, std::function<void()> on_send) {
    if (c.closed) return;
    c.out.push_back({Chunk::Kind::Data, std::move(bytes), delay_ms, std::move(on_send)});
}

// Trickling wins over splitting when both are set. Each byte becomes its own chunk; the first
// carries delay_ms and on_send, the others trickle_ms. At 2 ms, a framed message of 10 bytes takes
// at least 18 ms from first byte to last. Splitting sends one byte alone and the rest after
// split_delay_ms.
void Service::QueueMessage(Conn& c, ByteView payload, int delay_ms, std::function<void()> on_send) {
    Bytes framed = Frame(payload);
    if (config_.trickle) {
        for (std::size_t i = 0; i < framed.size(); ++i) {
            QueueRaw(c, Bytes{framed[i]}, i ? config_.trickle_ms : delay_ms,
                     i ? nullptr : std::move(on_send));
        }
    } else if (config_.split_prefix) {
        QueueRaw(c, Bytes{framed[0]}, delay_ms, std::move(on_send));
        QueueRaw(c, Bytes(framed.begin() + 1, framed.end()), config_.split_delay_ms, nullptr);
    } else {
        QueueRaw(c, std::move(framed), delay_ms, std::move(on_send));
    }
}

// The close takes its turn in the queue, so earlier output goes first and the delay counts from
// when that has gone.
void Service::QueueClose(Conn& c, Chunk::Kind kind, int delay_ms) {
    if (c.closed) return;
    c.out.push_back({kind, {}, delay_ms, nullptr});
}

void Service::CloseNow(Conn& c, const std::string& why) {
    if (c.closed) return;
    // Set before the peer is told, so a CloseNow made from OnClosed returns at once and the close
    // is recorded a single time.
    c.closed = true;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    transcript_.Event(
        c.channel,
        {{"event", "closed"}, {"why", why}, {"bytes_in", c.bytes_in}, {"bytes_out", c.bytes_out}});
    if (c.peer) c.peer->OnClosed(c, why);
}

// Failures before the circuit enters conns_ are only written to the transcript: the peer is
// destroyed without OnConnected or OnClosed being called.
void Service::StartConnect(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                           const std::string& from, const std::string& channel,
                           std::unique_ptr<Peer> peer, int delay_ms, bool wipe_input) {
    if (delay_ms > 0) {
        // The peer waits in the timer; std::function needs a copyable callable.
        auto shared = std::make_shared<std::unique_ptr<Peer>>(std::move(peer));
        // The delayed call passes 0, so it connects instead of setting another timer. If the
        // service goes away first, the peer is destroyed along with the timer.
        After(delay_ms, [this, address, port, from, channel, shared, wipe_input] {
            StartConnect(address, port, from, channel, std::move(*shared), 0, wipe_input);
        });
        return;
    }
    auto c = std::make_unique<Conn>();
    // Ids only grow and are not reused, so an id Run has noted can't lead to a different circuit
    // later.
    c->id = ++next_id_;
    c->channel = channel;
    c->peer = std::move(peer);
    c->wipe_input = wipe_input;
    sockaddr_in to = SockAddr(address, port);
    nlohmann::json f = {{"event", "connecting"}, {"to", Endpoint(to)}};
    c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) {
        f["error"] = std::strerror(errno);
        transcript_.Event(channel, f);
        return;
    }
    // Without TCP_NODELAY the stack could merge small chunks, undoing the split and trickled
    // delivery.
    int one = 1;
    ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!from.empty()) {
        auto a = ParseIPv4(from);
        // Local port 0 fixes only the source address and leaves the port to the system.
        sockaddr_in local = SockAddr(a ? *a : std::array<std::uint8_t, 4>{}, 0);
        f["from"] = from;
        if (!a || ::bind(c->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            f["error"] = std::string("bind: ") + (a ? std::strerror(errno) : "bad address");
            transcript_.Event(channel, f);
            ::close(c->fd);
            return;
        }
    }
    // EINPROGRESS is the usual result on a non-blocking socket. An immediate success takes the
    // same path: connecting stays true until poll() reports the socket and OnConnectDone runs.
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        f["error"] = std::strerror(errno);
        transcript_.Event(channel, f);
        ::close(c->fd);
        return;
    }
    transcript_.Event(channel, f);
    conns_[c->id] = std::move(c);
}

void Service::OnConnectDone(Conn& c) {
    // The socket also becomes ready when a connect fails, so SO_ERROR has to be read to tell the
    // outcomes apart. On failure the peer gets OnClosed without ever having had OnConnected.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        CloseNow(c, std::string("connect failed: ") + std::strerror(err));
        return;
    }
    c.connecting = false;
    sockaddr_in local{}, remote{};
    len = sizeof local;
    ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &len);
    len = sizeof remote;
    ::getpeername(c.fd, reinterpret_cast<sockaddr*>(&remote), &len);
    transcript_.Event(
        c.channel,
        {{"event", "connected"}, {"local", Endpoint(local)}, {"remote", Endpoint(remote)}});
    if (c.peer) c.peer->OnConnected(c);
}

void Service::OnDatagram() {
    for (;;) {
        std::uint8_t buf[2048];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        ssize_t n =
            ::recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (n < 0) return;
        ByteView d(buf, static_cast<std::size_t>(n));
        // Every datagram counts, even one that is then ignored. With drop_announcements at 2, a
        // malformed first datagram uses up one: the second is dropped and the third answered.
        ++announcements_;
        auto a = ParseAnnouncement(d);
        nlohmann::json f = {{"source", Endpoint(src)}, {"length", n}, {"number", announcements_}};
        if (a) {
            // The high byte is the major number and the low byte the minor, so 0x0104 reads "1.4".
            f["version"] =
                std::to_string(a->version >> 8) + "." + std::to_string(a->version & 0xFF);
            f["kind"] = a->kind;
            f["address"] = FormatIPv4(a->address);
            f["port"] = a->port;
        }
        transcript_.Bytes("udp", "in", d, f);
        if (!a || a->kind != kAnnouncementKind) {
            transcript_.Event("udp", {{"event", "ignored"}, {"why", "not an announcement"}});
            continue;
        }
        if (config_.drop_announcements < 0 || announcements_ <= config_.drop_announcements) {
            transcript_.Event("udp", {{"event", "dropped"}, {"number", announcements_}});
            continue;
        }
        std::array<std::uint8_t, 4> source{};
        std::memcpy(source.data(), &src.sin_addr, 4);
        bool unusable = a->address == std::array<std::uint8_t, 4>{} ||
                        a->address == std::array<std::uint8_t, 4>{255, 255, 255, 255};
        std::array<std::uint8_t, 4> target = a->address;
        if (config_.callback_to == CallbackTo::Source ||
            (config_.callback_to == CallbackTo::Auto && unusable))
            target = source;
        else if (unusable) {
            transcript_.Event("udp", {{"event", "ignored"}, {"why", "unusable address"}});
            continue;
        }
        if (a->port == 0) {
            transcript_.Event("udp", {{"event", "ignored"}, {"why", "port 0"}});
            continue;
        }
        // Started without delay and ahead of the loop below, so this connection attempt precedes
        // the regular ones.
        if (!config_.foreign_from.empty()) {
            int k = NextNumber();
            StartConnect(target, a->port, config_.foreign_from, "foreign#" + std::to_string(k),
                         MakeSessionPeer(*this, *a, source), 0, true);
        }
        // Call-backs are spaced 100 ms apart: three with a base delay of 0 start at 0, 100 and 200
        // ms. The first of those connects right here, without a timer.
        for (int i = 0; i < config_.callbacks; ++i) {
            int k = NextNumber();
            StartConnect(target, a->port, config_.callback_from, "session#" + std::to_string(k),
                         MakeSessionPeer(*this, *a, source), config_.callback_delay_ms + i * 100,
                         true);
        }
    }
}

void Service::OnReadable(Conn& c) {
    // At most 16 reads of 64 KiB, 1 MiB in all, so that one busy circuit can't hold up the others;
    // poll() reports whatever is left on the next turn.
    for (int round = 0; round < 16 && !c.closed; ++round) {
        std::uint8_t buf[65536];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            CloseNow(c, "peer closed");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            CloseNow(c, std::string("receive: ") + std::strerror(errno));
            return;
        }
        c.bytes_in += static_cast<std::uint64_t>(n);
        c.in.insert(c.in.end(), buf, buf + n);
        if (c.wipe_input) Wipe(buf, static_cast<std::size_t>(n));
        std::size_t used = 0;
        // Cuts whole messages off the front. The two-byte length doesn't count itself: with 7
        // bytes buffered and a length of 3, five are consumed and the other two are read as the
        // next length. An incomplete message stays for a later read, a zero length yields an empty
        // payload, and a close by the peer stops the loop.
        while (!c.closed && c.in.size() - used >= 2) {
            std::size_t len = Get16(&c.in[used]);
            if (c.in.size() - used < 2 + len) break;
            // The peer gets its own copy, which it may change without disturbing the buffer.
            Bytes payload(c.in.begin() + static_cast<std::ptrdiff_t>(used + 2),
                          c.in.begin() + static_cast<std::ptrdiff_t>(used + 2 + len));
            if (c.wipe_input) Wipe(&c.in[used], 2 + len);
            used += 2 + len;
            if (c.peer) c.peer->OnMessage(c, payload);
            if (c.wipe_input && !payload.empty()) Wipe(payload.data(), payload.size());
        }
        // Erasing once after the loop moves the remaining tail a single time instead of once per
        // message.
        if (!c.closed) c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

void Service::Flush(Conn& c, Clock::time_point now) {
    while (!c.closed && !c.connecting && !c.out.empty()) {
        Chunk& h = c.out.front();
        if (!c.head_ready) c.head_ready = now + std::chrono::milliseconds(h.delay_ms);
        if (now < *c.head_ready) return;
        if (h.kind == Chunk::Kind::Fin) {
            ::shutdown(c.fd, SHUT_WR);
            transcript_.Event(c.channel, {{"event", "fin sent"}});
        } else if (h.kind == Chunk::Kind::Rst) {
            linger l{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            CloseNow(c, "reset sent");
            return;
        } else {
            if (c.out_offset == 0 && h.on_send) {
                auto f = std::move(h.on_send);
                h.on_send = nullptr;
                f();
            }
            ssize_t n = ::send(c.fd, h.bytes.data() + c.out_offset, h.bytes.size() - c.out_offset,
                               MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                std::string why = std::string("send: ") + std::strerror(errno);
                // What the peer sent before it reset the connection is still taken.
                OnReadable(c);
                if (!c.closed) CloseNow(c, why);
                return;
            }
            c.bytes_out += static_cast<std::uint64_t>(n);
            c.out_offset += static_cast<std::size_t>(n);
            if (c.out_offset < h.bytes.size()) return;
        }
        c.out.pop_front();
        c.out_offset = 0;
        c.head_ready.reset();
    }
}

// Called from Run only when no peer or circuit method is on the stack, since erasing a circuit
// also destroys its peer.
void Service::Reap() {
    for (auto it = conns_.begin(); it != conns_.end();)
        if (it->second->closed)
            it = conns_.erase(it);
        else
            ++it;
}

void Service::Run() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<long long>(config_.max_seconds * 1000));
    std::vector<pollfd> pfds;
    std::vector<std::uint64_t> ids;
    while (!stop_) {
        auto now = Clock::now();
        if (now >= deadline) {
            transcript_.Event("service",
                              {{"event", "time limit"}, {"seconds", config_.max_seconds}});
            break;
        }
        RunTimers(now);
        // Ids are copied so that circuits a peer opens during this pass wait for the next turn.
        ids.clear();
        for (auto& [id, c] : conns_)
            ids.push_back(id);
        for (auto id : ids) {
            auto it = conns_.find(id);
            if (it == conns_.end()) continue;
            Conn& c = *it->second;
            // A peer that fills its queue again each time it drains (a transfer) is asked
            // again as long as the socket takes everything: poll() waits for writability
            // only while something is queued.
            for (;;) {
                if (!c.closed && !c.connecting && c.peer && c.Queued() < kIdleQueueLimit)
                    c.peer->OnIdle(c);
                std::size_t queued = c.Queued();
                Flush(c, Clock::now());
                // Stops when there were no bytes to send, when some remain because the socket is
                // full or a delay is running, or when the circuit closed. Only a queue that
                // emptied completely earns the peer another OnIdle.
                if (queued == 0 || c.Queued() != 0 || c.closed) break;
            }
        }
        Reap();
        if (stop_) break;

        now = Clock::now();
        auto wake = deadline;
        for (const auto& t : timers_)
            wake = std::min(wake, t.when);
        pfds.clear();
        ids.clear();
        pfds.push_back({udp_fd_, POLLIN, 0});
        for (auto& [id, c] : conns_) {
            short ev = 0;
            if (c->connecting) {
                ev = POLLOUT;
            } else {
                ev = POLLIN;
                if (!c->out.empty() && c->head_ready) {
                    // Writability is requested only for output that is due. An idle socket is
                    // nearly always writable, so asking earlier would make poll() return at once
                    // and spin; a pending delay shortens the wait instead.
                    if (*c->head_ready <= now)
                        ev |= POLLOUT;
                    else
                        wake = std::min(wake, *c->head_ready);
                }
            }
            pfds.push_back({c->fd, ev, 0});
            ids.push_back(id);
        }
        int r = ::poll(pfds.data(), pfds.size(), wake <= now ? 0 : Ms(wake - now));
        if (r < 0) {
            // A signal interrupts poll(), and going back to the loop condition is what lets Stop
            // take effect promptly.
            if (errno == EINTR) continue;
            transcript_.Event("service",
                              {{"event", "poll failed"}, {"error", std::strerror(errno)}});
            break;
        }
        if (pfds[0].revents & POLLIN) OnDatagram();
        for (std::size_t i = 1; i < pfds.size(); ++i) {
            if (!pfds[i].revents) continue;
            // Slot 0 is the datagram socket, so slot i belongs to ids[i - 1]. The circuit is
            // looked up again because an earlier handler in this pass may have closed it.
            auto it = conns_.find(ids[i - 1]);
            if (it == conns_.end() || it->second->closed) continue;
            Conn& c = *it->second;
            // Any event on a connecting socket means the attempt has finished; input that arrived
            // with it is picked up on the next turn.
            if (c.connecting) {
                OnConnectDone(c);
                continue;
            }
            // Hang-ups and errors also go through recv, which returns the remaining data or the
            // reason for the close.
            if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) OnReadable(c);
        }
        Reap();
    }
    // Unlike the destructor, this tells each peer and records the close while the transcript is
    // still in use.
    for (auto& [id, c] : conns_)
        CloseNow(*c, "service stopped");
    conns_.clear();
}

} // namespace svc
