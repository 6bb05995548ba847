#pragma once

// An application circuit: every message one block of the block compressor, each direction one
// ordered stream of blocks.

#include <memory>

#include <nlohmann/json.hpp>

#include "dc.h"
#include "service.h"

namespace svc {

class AppPeer;

// What runs on an application circuit.
class Application {
public:
    virtual ~Application() = default;
    virtual void OnOpen(AppPeer&, Conn&) {}
    virtual void OnMessage(AppPeer&, Conn&, ByteView message) = 0;
    virtual void OnIdle(AppPeer&, Conn&) {}
    // Decoded fields of a message of this application, for the transcript.
    virtual nlohmann::json Describe(ByteView) const { return nlohmann::json::object(); }
};

class AppPeer : public Peer {
public:
    AppPeer(Service& service, std::uint16_t app_id, std::unique_ptr<Application> app);

    void OnConnected(Conn& c) override;
    void OnMessage(Conn& c, Bytes& block) override;
    void OnIdle(Conn& c) override;

    // Compresses and queues one message (1 to 65,500 bytes).
    void Send(Conn& c, ByteView message);
    Service& service() { return service_; }

private:
    nlohmann::json Fields(ByteView block, ByteView message) const;

    Service& service_;
    std::uint16_t app_id_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<DcCompressor> compressor_;
    std::unique_ptr<DcExpander> expander_;
    int blocks_sent_ = 0;
    bool failed_ = false;
};

inline constexpr std::uint16_t kUpgradeAppId = 4114;

// The application that serves an id: the upgrade application for 4114, else echo.
std::unique_ptr<Application> MakeApplication(Service& service, std::uint16_t app_id);

} // namespace svc
