// yCSS: the comm subsystem object, as far as the sockets, circuits and chores read it: which
// stack binding to use, the loaded stack library, and the server's address and port.
#pragma once

#include <cstdint>

#include "framework/object.h"

class yDynamicDLL;

class yCSS : public cObject {
public:
    // usesWinsock picks the binding; the stack library becomes the object's.
    yCSS(uint16_t usesWinsock, yDynamicDLL* stackLibrary);
    ~yCSS() override; // frees the stack library
    yCSS(const yCSS&) = delete;
    yCSS& operator=(const yCSS&) = delete;

    uint16_t UsesWinsock() const { return usesWinsock_; }
    yDynamicDLL* StackLibrary() const { return stackLibrary_; }

    // The server: IPv4 address as its four bytes lie in network order, port as a number.
    uint32_t HostAddress() const { return hostAddress_; }
    uint16_t Port() const { return port_; }
    void SetServer(uint32_t address, uint16_t port) {
        hostAddress_ = address;
        port_ = port;
    }

    DECLARE_CLASS_IDENTITY()

private:
    uint16_t usesWinsock_;
    yDynamicDLL* stackLibrary_;
    uint32_t hostAddress_ = 0;
    uint16_t port_ = 0;
};
