// yDistinct: the socket over the second TCP/IP stack (SOCKET.DLL); yDistinctEventHandler turns
// the stack's events into circuit completions.
#pragma once

#include <cstdint>

#include "net/socket/socket.h"

class yDistinct : public ySocket {
public:
    yDistinct(yLowCircuit* owner, int16_t type);
    // Releases a handle that was never released and ends its handler.
    ~yDistinct() override;

    int16_t Connect(uint32_t address, uint16_t port) override;
    void Close() override;
    void ReleaseHandle() override;
    int16_t SendTo(void* buffer, int16_t length, uint32_t address, uint16_t port) override;
    int16_t Send(void* buffer, int16_t length) override;
    int16_t Receive(void* buffer, int16_t length) override;
    int16_t ReceiveFrom(void* buffer, int16_t length, uint32_t* address, uint16_t* port) override;
    int16_t Bind(uint16_t port) override;
    int16_t Listen() override;
    int16_t Accept() override;
    // Reading on; data already waiting sets the handler's data-ready flag. No stack call
    // beyond the peek.
    void EnableRead() override;
    void DisableRead() override;
    uint16_t LocalPort() override;
    uint32_t LocalAddress() override;
    int16_t Handle() const override { return handle_; }
    BOOL IsValid() const override { return handle_ >= 0; }
    BOOL ReadEnabled() const override { return readEnabled_; }
    void SetReadEnabled() override { readEnabled_ = 1; }
    void ClearReadEnabled() override { readEnabled_ = 0; }
    BOOL IsDataWaiting() override;
    // Refreshes the writable count: bytes sendable now, 0 for none, or the stack's error.
    int16_t PollWritable() override;

    void SetOption(int16_t option, uintptr_t value);
    int16_t WritableCount() const { return writable_; }

    DECLARE_CLASS_IDENTITY()

private:
    void StartHandler(uint16_t connected);
    // Cuts length to what the stack can take now; 0 nothing, negative the stack's error.
    int16_t Room(int16_t length);

    int16_t handle_ = -1;
    uint16_t readEnabled_ = 1;
    int16_t writable_ = 0;
};

class yDistinctEventHandler : public yCommEventHandler {
public:
    yDistinctEventHandler(ySocket* socket, uint16_t connected);
    ~yDistinctEventHandler() override;
    void HandleEvent(int32_t data, uint16_t* status) override;
    int16_t MadeFor() const { return handle_; }
    DECLARE_CLASS_IDENTITY()

private:
    int16_t handle_; // the socket's handle when the handler was made
};

// The blocking hook handed to the stack; returns 0 at once.
int16_t StackBlockingHook();
