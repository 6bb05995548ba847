// Settings of the two stacks, read through the platform's settings when a stack is loaded.
#pragma once

#include <cstdint>
#include <string>

namespace stacks {

struct StackSettings {
    std::string winsockTrace;       // WIN16_WINSOCK_TRACE: file of WINSOCK.DLL's call trace
    std::string socketTrace;        // WIN16_SOCKET_TRACE: file of SOCKET.DLL's call trace
    int32_t sendCap = 0;            // WIN16_STACK_SENDCAP: most bytes one stream send takes; 0 none
    uint32_t hostAddress = 0;       // WIN16_STACK_HOSTADDR, network order (default 127.0.0.1)
    int16_t setupResult = 1;        // WIN16_SOCKET_SETUP_RESULT: what skt_setup returns
    int16_t dialupResult = 0;       // WIN16_SLIP_DIALUP_RESULT: what skt_slip_dialup returns
    int16_t hangupResult = 0;       // WIN16_SLIP_HANGUP_RESULT: what skt_slip_hangup returns
};

// Reads the settings; a value that does not parse keeps its default and is reported on stderr.
StackSettings ReadStackSettings();

} // namespace stacks
