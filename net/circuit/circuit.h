// Circuits: a socket, a read chore and a write chore, and the pending completion callbacks.
//   yLowCircuit  the channel itself (stream or datagram)
//   yClient      a datagram circuit to the server
//   yServer      a stream circuit that listens; the accepted connection replaces the listener
#pragma once

#include <cstdint>

#include "framework/object.h"
#include "net/circuit/callback.h"
#include "net/socket/socket.h"

class yCircuitChore;
class yReadChore;
class yWriteChore;

class yLowCircuit : public cObject {
public:
    yLowCircuit(); // stream
    explicit yLowCircuit(int16_t type);
    // Aborts the chores, closes the socket if it still has a handle and deletes it; pending
    // callbacks are dropped.
    ~yLowCircuit() override;
    yLowCircuit(const yLowCircuit&) = delete;
    yLowCircuit& operator=(const yLowCircuit&) = delete;

    virtual void Open(yCircuitCallback* cb);
    virtual void Read(yCircuitCallback* cb, void* buffer, int16_t size);
    virtual void Write(yCircuitCallback* cb, void* buffer, int16_t size);
    virtual void Close(yCircuitCallback* cb);
    virtual void WaitForMessage(yCircuitCallback* cb);
    // Completions: each takes its callback out of its field, then notifies it.
    virtual void OnOpen(int16_t status);
    virtual void OnRead(int16_t status, int16_t size, void* buffer);
    virtual void OnWrite(int16_t status, int16_t size, void* buffer);
    virtual void OnMessage(int16_t status, int16_t length);
    virtual void OnClose(int16_t status);

    uint32_t LocalAddress();
    uint16_t LocalPort();
    int16_t SocketHandle();
    void Reserved1() {}
    void Reserved2() {}

    ySocket* Socket() const { return socket_; }
    yReadChore* ReadChore() const { return readChore_; }
    yWriteChore* WriteChore() const { return writeChore_; }
    // A handler that is connected serves the socket.
    bool IsConnected() const;

    // Pending callbacks, for the event handlers.
    bool HasOpenCallback() const { return openCb_ != nullptr; }
    bool HasReadCallback() const { return readCb_ != nullptr; }
    bool HasWriteCallback() const { return writeCb_ != nullptr; }
    bool HasWaitCallback() const { return waitCb_ != nullptr; }
    bool HasCloseCallback() const { return closeCb_ != nullptr; }
    yCircuitCallback* TakeWaitCallback();
    void SetWaitCallback(yCircuitCallback* cb) { waitCb_ = cb; }
    // The first pending callback in the order wait, read, write, open, close gets status.
    void FailFirstPending(int16_t status);

    // A chore leaves the circuit: at its destruction, or when it could not get a notification
    // slot (status), after which the circuit fails every operation with that status.
    void ChoreGone(yCircuitChore* chore);
    void ChoreFailed(yCircuitChore* chore, int16_t status);
    int16_t Fault() const { return fault_; }

    uint16_t readPending = 0;
    uint16_t writePending = 0;

    DECLARE_CLASS_IDENTITY()

private:
    void Build(int16_t type);
    // The status an operation fails with at once, or 0 when it may start.
    int16_t Refusal() const;
    // Notifies cb of the refusal of an operation on size bytes at buffer; true when refused.
    bool Refused(yCircuitCallback* cb, void* buffer, int16_t size) const;
    static void Complete(yCircuitCallback*& field, int16_t status, int16_t size, void* buffer);

    yCircuitCallback* openCb_ = nullptr;
    yCircuitCallback* closeCb_ = nullptr;
    yCircuitCallback* readCb_ = nullptr;
    yCircuitCallback* writeCb_ = nullptr;
    yCircuitCallback* waitCb_ = nullptr;
    ySocket* socket_ = nullptr;
    yReadChore* readChore_ = nullptr;
    yWriteChore* writeChore_ = nullptr;
    int16_t fault_ = 0;
};

class yClient : public yLowCircuit {
public:
    yClient(uint32_t address, uint16_t port);
    ~yClient() override;
    // Binds to any port; completes when the binding's connected event is posted to the handler.
    void Open(yCircuitCallback* cb) override;
    uint32_t RemoteAddress() const { return address_; }
    uint16_t RemotePort() const { return port_; }
    DECLARE_CLASS_IDENTITY()

private:
    uint32_t address_;
    uint16_t port_;
};

class yServer : public yLowCircuit {
public:
    explicit yServer(uint16_t port); // 0: the stack picks one
    ~yServer() override;
    // Binds and listens; completes when a connection has been accepted.
    void Open(yCircuitCallback* cb) override;
    DECLARE_CLASS_IDENTITY()

private:
    uint16_t port_;
};
