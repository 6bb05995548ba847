// yWinsock: the socket over Windows Sockets 1.1; yWinsockEventHandler turns its WSAAsyncSelect
// notifications into circuit completions.
#pragma once

#include <cstdint>

#include "net/socket/socket.h"

class yWinsock : public ySocket {
public:
    yWinsock(yLowCircuit* owner, int16_t type);
    // Releases a handle that was never closed and ends its handler.
    ~yWinsock() override;

    int16_t Connect(uint32_t address, uint16_t port) override;
    void Close() override;
    int16_t SendTo(void* buffer, int16_t length, uint32_t address, uint16_t port) override;
    int16_t Send(void* buffer, int16_t length) override;
    int16_t Receive(void* buffer, int16_t length) override;
    int16_t ReceiveFrom(void* buffer, int16_t length, uint32_t* address, uint16_t* port) override;
    int16_t Bind(uint16_t port) override;
    int16_t Listen() override;
    int16_t Accept() override;
    void EnableRead() override;
    void DisableRead() override;
    uint16_t LocalPort() override;
    uint32_t LocalAddress() override;
    int16_t Handle() const override { return handle_; }
    BOOL IsValid() const override { return handle_ != -1; }
    BOOL IsDataWaiting() override;

    void AsyncSelect(uint32_t events);
    // 10000 - WSAGetLastError(): negative; -1 when the stack reports no error.
    int16_t LastError();

    DECLARE_CLASS_IDENTITY()

private:
    void StartHandler(uint16_t connected);
    // The result of a transfer or connect: would-block moves nothing.
    int16_t TransferResult(int16_t r);

    int16_t handle_ = -1;
};

class yWinsockEventHandler : public yCommEventHandler {
public:
    yWinsockEventHandler(ySocket* socket, uint16_t connected);
    ~yWinsockEventHandler() override;
    void HandleEvent(int32_t data, uint16_t* status) override;
    DECLARE_CLASS_IDENTITY()
};
