// The session protocol's tasks: ySessionManager (listening, announcing with retries, login,
// login reply, server messages, closing), yEntryManager (one announcement datagram) and
// yApplicationManager (one application request on the session circuit).
#pragma once

#include <cstdint>

#include "net/task/task.h"

class yCSS;
class yServer;
class yClient;
class yCircuit;

// Wire sizes.
inline constexpr uint16_t kAnnouncementSize = 10;
inline constexpr uint16_t kLoginReplySize = 10;
inline constexpr uint16_t kServerMessageSize = 8;
inline constexpr uint16_t kApplicationRequestSize = 12;
// Longest message the session task takes from the server; anything longer is a protocol error.
inline constexpr uint16_t kSessionInboxSize = 256;

// Builds the messages into out; each returns the bytes written.
uint16_t BuildAnnouncement(uint8_t* out, uint16_t version, uint32_t address, uint16_t port);
// out needs 8 + 2 * 31 bytes.
uint16_t BuildLogin(uint8_t* out, const char* user, const char* password);
uint16_t BuildApplicationRequest(uint8_t* out, uint16_t appId, uint16_t appVersion,
                                 uint32_t address, uint16_t port);

// Reading what the server sends on the session circuit.
// A message length the session task reads: at least minimum bytes, at most its inbox.
bool SessionLengthAcceptable(uint16_t length, uint16_t minimum);
struct yLoginReply {
    uint16_t status = 0;
    uint32_t serverMinutes = 0;
    uint16_t loginValue = 0;
};
// The login reply in the first 10 of length bytes; false for a shorter message.
bool DecodeLoginReply(const uint8_t* message, uint16_t length, yLoginReply& reply);
// The kind of a server message, or -1 for one shorter than 8 bytes (ignored).
int32_t ServerMessageKind(const uint8_t* message, uint16_t length);

class ySessionManager : public yCircuitTask {
public:
    ySessionManager(yCSS* css, yServer* listener);
    ~ySessionManager() override;
    void Process(int32_t data, uint16_t* status) override;
    void Abort() override;
    // The comm subsystem is going: the task forgets it and the listener, and ends at its next
    // run without a word to either.
    void Unlink();

    uint16_t RetriesLeft() const { return retries_; }

    DECLARE_CLASS_IDENTITY()

private:
    // Ends the login with a status of the client's own (no server data).
    void FailLogin(uint16_t status, uint16_t* run);
    // Hands a reply to the comm subsystem, asleep in state 5 unless that disconnected.
    void Report(const uint8_t* reply, bool fromServer, uint16_t* run);
    void Close(uint16_t* status);
    // Finished without a word to the comm subsystem.
    void End(uint16_t* status);
    // Waits for the next server message, or closes after a disconnect made meanwhile.
    void AwaitServerMessage(uint16_t* status);
    void WipeLogin();

    yServer* listener_;
    yCSS* css_;
    uint8_t serverMessage_[kServerMessageSize] = {};
    uint8_t login_[258] = {};
    uint8_t reply_[kLoginReplySize] = {};
    uint8_t inbox_[kSessionInboxSize] = {};
    uint16_t retries_ = 3;
    uint16_t incoming_ = 0; // length of the message being read
    bool aborted_ = false;
    bool loggedIn_ = false;
};

class yEntryManager : public yCircuitTask {
public:
    // For the registered comm subsystem, or the one given.
    explicit yEntryManager(uint16_t listenerPort);
    yEntryManager(uint16_t listenerPort, yCSS* css);
    ~yEntryManager() override;
    void Process(int32_t data, uint16_t* status) override;
    void Abort() override;
    // The comm subsystem is going: the datagram circuit is deleted now and the task ends at
    // its next run.
    void Unlink();

    const uint8_t* Announcement() const { return announcement_; }

    DECLARE_CLASS_IDENTITY()

private:
    void Report(int16_t status);

    yCSS* css_;
    yClient* circuit_ = nullptr;
    uint16_t port_;
    uint8_t announcement_[kAnnouncementSize] = {};
    bool aborted_ = false;
};

class yApplicationManager : public yCircuitTask {
public:
    // Links itself to the registered comm subsystem, whose session carries the request.
    yApplicationManager(uint16_t appId, uint16_t listenerPort);
    ~yApplicationManager() override;
    void Process(int32_t data, uint16_t* status) override;
    // The session is over (or its comm subsystem is going): the request fails at the task's
    // next run, which comes at once for a task waiting on its write.
    void SessionEnded();

    // The application circuit whose Open a failed request completes; the two unlink both ways.
    void SetCircuit(yCircuit* c) { circuit_ = c; }
    yCircuit* Circuit() const { return circuit_; }
    const uint8_t* Request() const { return request_; }

    DECLARE_CLASS_IDENTITY()

private:
    void Fail(int16_t status);

    uint16_t appId_;
    uint16_t port_;
    yCSS* css_;
    yCircuit* circuit_ = nullptr;
    uint8_t request_[kApplicationRequestSize] = {};
};
