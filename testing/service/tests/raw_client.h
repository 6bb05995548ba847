#pragma once

// The kit's side of the wire, by hand: a child process running the service, a listener for its
// call-backs, and blocking reads with time limits.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/support/dirs.h"

namespace svctest {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& b);

// The service program with its options; it runs until stopped or its own time limit.
class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> args, double max_seconds = 10);
    ~ServiceProcess();
    std::uint16_t port() const { return port_; }
    // Waits for the program's own end (SIGKILL after the time); its exit status or -1.
    int Wait(int timeout_ms);
    // Transcript lines written so far.
    std::vector<nlohmann::json> Transcript() const;
    std::string TranscriptText() const;
    const kittest::TempDir& dir() const { return dir_; }

private:
    kittest::TempDir dir_{"vl1service"};
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

// A TCP listener on a free loopback port.
class Listener {
public:
    Listener();
    ~Listener();
    std::uint16_t port() const { return port_; }
    // An accepted connection, or -1 when none came in time. peer gets its dotted address.
    int Accept(int timeout_ms, std::string* peer = nullptr);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

void SendDatagram(std::uint16_t port, const Bytes& bytes);
// The announcement of version 1.2 for a listener on 127.0.0.1.
Bytes Announcement(std::uint16_t listener_port, std::uint16_t version = 0x0102);
Bytes Login(const std::string& user, const std::string& password);
Bytes AppRequest(std::uint16_t app, std::uint16_t port);

void WriteAll(int fd, const Bytes& b);
// Reads exactly n bytes; fewer when the stream ends or the time runs out.
Bytes ReadUpTo(int fd, std::size_t n, int timeout_ms);
// Reads one stream message (prefix and payload) or what came of it.
Bytes ReadMessage(int fd, int timeout_ms);
// True when the peer ends the stream (FIN or reset) within the time with no more bytes.
bool EndsWithoutData(int fd, int timeout_ms);

// A connected session: announced, called back and logged in as ab/xyz.
struct Session {
    Listener listener;
    int fd = -1;
    Bytes reply; // the login reply as it came, prefix included
    ~Session();
};
bool OpenSession(const ServiceProcess& s, Session& session, std::size_t reply_bytes = 12);

} // namespace svctest
