// SOCKET.DLL: the second TCP/IP stack's skt_* entry points, records, events and codes. Callers
// look every entry point up by name with GetProcAddress and call it through the PFN_ type of
// that name.
//
// Byte order: ports are plain numbers everywhere. Addresses given to the stack (skt_bind,
// skt_connect, skt_sendto) and returned by skt_convert, skt_accept, skt_recvfrom and skt_peek
// are the four bytes in network order as they lie in memory. skt_getname returns its address
// as a host-order number, so that skt_htonl of it gives the address in network order.
#pragma once

#include <cstdint>

#include "win16/types.h"

// Handles are 1..0x7FFF; a negative result is an error code. Handle 0 names the stack itself
// (options that are not about one socket).
inline constexpr int16_t SKT_STACK = 0;

inline constexpr int16_t SKT_AF_INET = 2;
inline constexpr int16_t SKT_STREAM = 1;
inline constexpr int16_t SKT_DATAGRAM = 2;
inline constexpr int16_t SKT_PROTO_TCP = 6;
inline constexpr int16_t SKT_PROTO_UDP = 17;
inline constexpr uint32_t SKT_ADDR_NONE = 0xFFFFFFFF; // skt_convert of a text that is no address

// The address record (16 bytes).
struct SKTADDR {
    int16_t family; // SKT_AF_INET
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};
static_assert(sizeof(SKTADDR) == 16);

// Events: posted to the window and message given to skt_bind, wParam the handle, lParam the
// event in the low word and 0 in the high word.
inline constexpr WORD SKT_EV_CLOSED = 0x01;    // the peer closed the connection
inline constexpr WORD SKT_EV_RESET = 0x02;     // reset (or refused)
inline constexpr WORD SKT_EV_TIMEDOUT = 0x03;  // timed out (or unreachable)
inline constexpr WORD SKT_EV_CONNECTED = 0x04; // skt_connect completed
inline constexpr WORD SKT_EV_PENDING = 0x08;   // a connection waits for skt_accept
inline constexpr WORD SKT_EV_ROOM = 0x10;      // room to send after a send that moved less
inline constexpr WORD SKT_EV_DATA = 0x20;      // data arrived

// Options of skt_setopt. The stack accepts and traces them; none changes how it works (closes
// are always orderly, so no data in flight is lost).
inline constexpr int16_t SKT_OPT_KEEPALIVE = 4;
inline constexpr int16_t SKT_OPT_BLOCKHOOK = 12; // on SKT_STACK: the blocking hook (never called)
inline constexpr int16_t SKT_OPT_NOTIFY = 14;    // after skt_bind: events on
inline constexpr int16_t SKT_OPT_LINGER = 15;    // value: pointer to two 16-bit words

// skt_select: what to ask for.
inline constexpr int16_t SKT_SELECT_READ = 1;  // bytes that can be received now
inline constexpr int16_t SKT_SELECT_WRITE = 2; // bytes that can be sent now
inline constexpr int16_t SKT_SELECT_MAX = 32767;

// Error codes: the negative classic BSD error numbers.
inline constexpr int16_t SKT_EBADF = -9;
inline constexpr int16_t SKT_EACCES = -13;
inline constexpr int16_t SKT_EFAULT = -14;
inline constexpr int16_t SKT_EINVAL = -22;
inline constexpr int16_t SKT_EMFILE = -24;
inline constexpr int16_t SKT_EWOULDBLOCK = -35;
inline constexpr int16_t SKT_EALREADY = -37;
inline constexpr int16_t SKT_ENOTSOCK = -38; // no such handle
inline constexpr int16_t SKT_EMSGSIZE = -40;
inline constexpr int16_t SKT_EPROTONOSUPPORT = -43;
inline constexpr int16_t SKT_ESOCKTNOSUPPORT = -44;
inline constexpr int16_t SKT_EOPNOTSUPP = -45;
inline constexpr int16_t SKT_EAFNOSUPPORT = -47;
inline constexpr int16_t SKT_EADDRINUSE = -48;
inline constexpr int16_t SKT_EADDRNOTAVAIL = -49;
inline constexpr int16_t SKT_ENETUNREACH = -51;
inline constexpr int16_t SKT_ECONNABORTED = -53;
inline constexpr int16_t SKT_ECONNRESET = -54;
inline constexpr int16_t SKT_ENOBUFS = -55;
inline constexpr int16_t SKT_EISCONN = -56;
inline constexpr int16_t SKT_ENOTCONN = -57; // also: end of stream (the peer closed)
inline constexpr int16_t SKT_ETIMEDOUT = -60; // also: skt_select found nothing (no room)
inline constexpr int16_t SKT_ECONNREFUSED = -61;
inline constexpr int16_t SKT_EHOSTUNREACH = -65;

// Entry points, by the name under which GetProcAddress finds them.
using PFN_skt_setup = int16_t (*)(); // nonzero: started
using PFN_skt_slip_dialup = int16_t (*)(int16_t, int16_t, int16_t); // 0: connected
using PFN_skt_slip_hangup = int16_t (*)(int16_t, int16_t, int16_t); // 0: hung up
using PFN_skt_convert = uint32_t (*)(const char* text);
using PFN_skt_socket = int16_t (*)(int16_t family, int16_t type, int16_t protocol);
// value: a 32-bit number, or a far pointer for options 12 and 15 (pointer-wide here).
using PFN_skt_setopt = int16_t (*)(int16_t s, int16_t option, uintptr_t value);
// skt_peek: bytes copied without taking them (> 0: data waits), 0 nothing, negative at the end.
using PFN_skt_peek = int16_t (*)(int16_t s, char* buffer, int16_t length, SKTADDR* from);
using PFN_skt_bind = int16_t (*)(int16_t s, const SKTADDR* name, int16_t length, HWND window,
                                 uint16_t message);
using PFN_skt_listen = int16_t (*)(int16_t s, int16_t backlog);
using PFN_skt_accept = int16_t (*)(int16_t s, SKTADDR* peer, int16_t* length);
using PFN_skt_connect = int16_t (*)(int16_t s, const SKTADDR* name, int16_t length);
using PFN_skt_send = int16_t (*)(int16_t s, const char* buffer, int16_t length);
using PFN_skt_sendto = int16_t (*)(int16_t s, const char* buffer, int16_t length,
                                   const SKTADDR* to);
// skt_recv, skt_recvfrom: bytes received; 0 nothing yet; SKT_ENOTCONN once the peer has closed.
using PFN_skt_recv = int16_t (*)(int16_t s, char* buffer, int16_t length);
using PFN_skt_recvfrom = int16_t (*)(int16_t s, char* buffer, int16_t length, SKTADDR* from);
using PFN_skt_close = int16_t (*)(int16_t s);
using PFN_skt_getname = int16_t (*)(int16_t s, SKTADDR* name);
using PFN_skt_htonl = uint32_t (*)(uint32_t value);
// skt_select: bytes that can move now (at most SKT_SELECT_MAX), or SKT_ETIMEDOUT for none; the
// timeout is never waited for.
using PFN_skt_select = int16_t (*)(int16_t s, int16_t what, uint32_t* timeout);
