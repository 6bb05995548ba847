// WINSOCK.DLL: Windows Sockets 1.1 with its 16-bit types, records and codes. Callers look every
// entry point up by name with GetProcAddress and call it through the PFN_ type of that name.
// Names that the host's own headers define as macros (AF_INET, FIONREAD, ...) carry a WS_ prefix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win16/types.h"

using SOCKET = uint16_t;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFF;
inline constexpr int16_t SOCKET_ERROR = -1;

inline constexpr uint16_t WS_VERSION_1_1 = 0x0101; // low byte major, high byte minor

inline constexpr int16_t WS_AF_INET = 2;
inline constexpr int16_t WS_SOCK_STREAM = 1;
inline constexpr int16_t WS_SOCK_DGRAM = 2;
inline constexpr uint32_t WS_INADDR_ANY = 0x00000000;
inline constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFF;

// ioctlsocket commands.
inline constexpr int32_t WS_FIONREAD = 0x4004667F; // bytes that one recv would return
inline constexpr int32_t WS_FIONBIO = static_cast<int32_t>(0x8004667E); // accepted; never blocks

// WSAAsyncSelect events: the low word of the posted lParam; the high word is the error.
inline constexpr int32_t FD_READ = 0x01;
inline constexpr int32_t FD_WRITE = 0x02;
inline constexpr int32_t FD_OOB = 0x04;
inline constexpr int32_t FD_ACCEPT = 0x08;
inline constexpr int32_t FD_CONNECT = 0x10;
inline constexpr int32_t FD_CLOSE = 0x20;

inline constexpr WORD WSAGETSELECTEVENT(LPARAM l) {
    return LOWORD(static_cast<DWORD>(l));
}
inline constexpr WORD WSAGETSELECTERROR(LPARAM l) {
    return HIWORD(static_cast<DWORD>(l));
}

// Error codes (WSAGetLastError): 10000 plus the classic BSD error number.
inline constexpr int16_t WSAEINTR = 10004;
inline constexpr int16_t WSAEBADF = 10009;
inline constexpr int16_t WSAEACCES = 10013;
inline constexpr int16_t WSAEFAULT = 10014;
inline constexpr int16_t WSAEINVAL = 10022;
inline constexpr int16_t WSAEMFILE = 10024;
inline constexpr int16_t WSAEWOULDBLOCK = 10035;
inline constexpr int16_t WSAEINPROGRESS = 10036;
inline constexpr int16_t WSAEALREADY = 10037;
inline constexpr int16_t WSAENOTSOCK = 10038;
inline constexpr int16_t WSAEDESTADDRREQ = 10039;
inline constexpr int16_t WSAEMSGSIZE = 10040;
inline constexpr int16_t WSAEPROTOTYPE = 10041;
inline constexpr int16_t WSAENOPROTOOPT = 10042;
inline constexpr int16_t WSAEPROTONOSUPPORT = 10043;
inline constexpr int16_t WSAESOCKTNOSUPPORT = 10044;
inline constexpr int16_t WSAEOPNOTSUPP = 10045;
inline constexpr int16_t WSAEAFNOSUPPORT = 10047;
inline constexpr int16_t WSAEADDRINUSE = 10048;
inline constexpr int16_t WSAEADDRNOTAVAIL = 10049;
inline constexpr int16_t WSAENETDOWN = 10050;
inline constexpr int16_t WSAENETUNREACH = 10051;
inline constexpr int16_t WSAENETRESET = 10052;
inline constexpr int16_t WSAECONNABORTED = 10053;
inline constexpr int16_t WSAECONNRESET = 10054;
inline constexpr int16_t WSAENOBUFS = 10055;
inline constexpr int16_t WSAEISCONN = 10056;
inline constexpr int16_t WSAENOTCONN = 10057;
inline constexpr int16_t WSAESHUTDOWN = 10058;
inline constexpr int16_t WSAETIMEDOUT = 10060;
inline constexpr int16_t WSAECONNREFUSED = 10061;
inline constexpr int16_t WSAEHOSTDOWN = 10064;
inline constexpr int16_t WSAEHOSTUNREACH = 10065;
inline constexpr int16_t WSASYSNOTREADY = 10091;
inline constexpr int16_t WSAVERNOTSUPPORTED = 10092;
inline constexpr int16_t WSANOTINITIALISED = 10093;
inline constexpr int16_t WSAHOST_NOT_FOUND = 11001;
inline constexpr int16_t WSANO_DATA = 11004;

// The 16-bit WSADATA record (398 bytes).
inline constexpr size_t WSADESCRIPTION_LEN = 256;
inline constexpr size_t WSASYS_STATUS_LEN = 128;
struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    uint16_t lpVendorInfo[2]; // far pointer (offset, segment); always null
};
static_assert(sizeof(WSADATA) == 398);
static_assert(offsetof(WSADATA, iMaxSockets) == 390);

// The IPv4 address record (16 bytes): port in network byte order, the address's four bytes in
// network order as they lie in memory (as inet_addr gives them).
struct SOCKADDR_IN {
    int16_t sin_family; // WS_AF_INET
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

// A host entry; its pointers are far pointers of the caller's address space.
struct HOSTENT {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype; // WS_AF_INET
    int16_t h_length;   // 4
    char** h_addr_list; // null-terminated list of 4-byte addresses in network order
};

// Entry points, by the name under which GetProcAddress finds them.
using PFN_WSAStartup = int16_t (*)(uint16_t version, WSADATA* data);
using PFN_WSACleanup = int16_t (*)();
using PFN_WSAGetLastError = int16_t (*)();
using PFN_WSAAsyncSelect = int16_t (*)(SOCKET s, HWND window, uint16_t message, int32_t events);
using PFN_socket = SOCKET (*)(int16_t family, int16_t type, int16_t protocol);
using PFN_ioctlsocket = int16_t (*)(SOCKET s, int32_t command, uint32_t* argument);
using PFN_bind = int16_t (*)(SOCKET s, const SOCKADDR_IN* name, int16_t length);
using PFN_listen = int16_t (*)(SOCKET s, int16_t backlog);
using PFN_accept = SOCKET (*)(SOCKET s, SOCKADDR_IN* peer, int16_t* length);
using PFN_connect = int16_t (*)(SOCKET s, const SOCKADDR_IN* name, int16_t length);
using PFN_send = int16_t (*)(SOCKET s, const char* buffer, int16_t length, int16_t flags);
using PFN_sendto = int16_t (*)(SOCKET s, const char* buffer, int16_t length, int16_t flags,
                               const SOCKADDR_IN* to, int16_t toLength);
using PFN_recv = int16_t (*)(SOCKET s, char* buffer, int16_t length, int16_t flags);
using PFN_recvfrom = int16_t (*)(SOCKET s, char* buffer, int16_t length, int16_t flags,
                                 SOCKADDR_IN* from, int16_t* fromLength);
using PFN_closesocket = int16_t (*)(SOCKET s);
using PFN_getsockname = int16_t (*)(SOCKET s, SOCKADDR_IN* name, int16_t* length);
using PFN_gethostname = int16_t (*)(char* name, int16_t length);
using PFN_gethostbyname = HOSTENT* (*)(const char* name);
using PFN_inet_addr = uint32_t (*)(const char* text);
using PFN_htons = uint16_t (*)(uint16_t value);
using PFN_ntohs = uint16_t (*)(uint16_t value);
