#pragma once

// The loopback service: one poll() loop over the announcement socket and every circuit.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "transcript.h"
#include "wire.h"

namespace svc {

using Clock = std::chrono::steady_clock;

// One piece of a circuit's output: bytes, a half-close or a reset, sent delay_ms after the
// piece before it has gone out.
struct Chunk {
    enum class Kind { Data, Fin, Rst };
    Kind kind = Kind::Data;
    Bytes bytes;
    int delay_ms = 0;
    std::function<void()> on_send; // runs when the first byte goes out
};

class Conn;
class Service;

// What runs on a circuit.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void OnConnected(Conn&) {}
    // One stream message, without its length prefix.
    virtual void OnMessage(Conn&, Bytes& payload) = 0;
    virtual void OnClosed(Conn&, const std::string& /*why*/) {}
    // Each turn of the loop while little output is queued.
    virtual void OnIdle(Conn&) {}
};

class Conn {
public:
    std::uint64_t id = 0;
    int fd = -1;
    std::string channel;
    bool connecting = true;
    bool closed = false;
    bool wipe_input = false; // the circuit carries a password
    Bytes in;
    std::deque<Chunk> out;
    std::size_t out_offset = 0;
    std::optional<Clock::time_point> head_ready;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::unique_ptr<Peer> peer;

    std::size_t Queued() const;
};

class Service {
public:
    Service(Config config, Transcript& transcript);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the announcement socket and reads the files the settings name.
    bool Start(std::string& error);
    std::uint16_t udp_port() const { return udp_port_; }
    // Runs until the time limit, the session count or Stop.
    void Run();
    void Stop() { stop_ = true; }

    const Config& config() const { return config_; }
    Transcript& transcript() { return transcript_; }

    // A stream message: its prefix, delivered as the settings say (split, trickled).
    void QueueMessage(Conn& c, ByteView payload, int delay_ms, std::function<void()> on_send);
    void QueueClose(Conn& c, Chunk::Kind kind, int delay_ms);
    // Raw bytes, delivered as they are (one segment as far as the stack allows).
    void QueueRaw(Conn& c, Bytes bytes, int delay_ms, std::function<void()> on_send);
    void CloseNow(Conn& c, const std::string& why);

    // Calls back to address:port from the local address `from` (empty: any).
    void StartConnect(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                      const std::string& from, const std::string& channel,
                      std::unique_ptr<Peer> peer, int delay_ms, bool wipe_input);
    void After(int ms, std::function<void()> f);

    bool CheckLogin(const std::string& user, const std::string& password) const;
    bool HasAccounts() const { return !accounts_.empty(); }
    int NextNumber() { return ++numbers_; }
    void SessionEnded();

    // The update archive, empty when none is served.
    const Bytes& archive() const { return archive_; }
    // True the first time only: the one transfer that --upgrade-drop-after cuts.
    bool TakeUpgradeDrop() { return !std::exchange(upgrade_dropped_, true); }

private:
    struct Timer {
        Clock::time_point when;
        std::uint64_t seq;
        std::function<void()> f;
    };

    void OnDatagram();
    void OnReadable(Conn& c);
    void OnConnectDone(Conn& c);
    void Flush(Conn& c, Clock::time_point now);
    void RunTimers(Clock::time_point now);
    void Reap();

    Config config_;
    Transcript& transcript_;
    int udp_fd_ = -1;
    std::uint16_t udp_port_ = 0;
    bool stop_ = false;
    std::map<std::uint64_t, std::unique_ptr<Conn>> conns_;
    std::uint64_t next_id_ = 0;
    std::vector<Timer> timers_;
    std::uint64_t timer_seq_ = 0;
    std::map<std::string, std::string> accounts_;
    int announcements_ = 0;
    int numbers_ = 0;
    int sessions_ended_ = 0;
    Bytes archive_;
    bool upgrade_dropped_ = false;
};

} // namespace svc
