/*
 * Drives one socket through the Windows Sockets stack, whose functions are looked up by name at
 * each use, and feeds the stack's window messages back to the circuit. The constructor opens the
 * socket, attaches an event handler and asks for accept and connect notifications. When one of
 * those succeeds, the handler switches the socket to read notifications, and later messages lead
 * to data callbacks. Transfers never wait: they give a count, 0 when nothing could move yet, or a
 * negative code. The handle is shared state, and -1 marks a socket that is not open.
 */
#include "net/winsock/winsock.h"

#include <cstring>

#include "core/module/registry.h"
#include "net/circuit/circuit.h"
#include "net/socket/stack.h"
#include "net/socket/status.h"
#include "stacks/winsock.h"

DEFINE_CLASS_IDENTITY(yWinsock, ySocket)
DEFINE_CLASS_IDENTITY(yWinsockEventHandler, yCommEventHandler)

namespace {

constexpr int16_t kWouldBlock = 10000 - WSAEWOULDBLOCK; // -35

// Only the port is converted here, so the address must already be in network byte order. Port 80
// (0x0050), for example, is stored as 0x5000 on a little-endian machine.
SOCKADDR_IN Record(uint32_t address, uint16_t port) {
    SOCKADDR_IN r;
    std::memset(&r, 0, sizeof r);
    r.sin_family = WS_AF_INET;
    auto htons = StackEntry<PFN_htons>("htons");
    r.sin_port = htons ? htons(port) : port;
    r.sin_addr = address;
    return r;
}

uint16_t PortOf(const SOCKADDR_IN& r) {
    auto ntohs = StackEntry<PFN_ntohs>("ntohs");
    return ntohs ? ntohs(r.sin_port) : r.sin_port;
}

} // namespace

yWinsock::yWinsock(yLowCircuit* owner, int16_t type) : ySocket(owner) {
    // Any type other than datagram is treated as a stream.
    type_ = type == kSocketDatagram ? kSocketDatagram : kSocketStream;
    auto sock = StackEntry<PFN_socket>("socket");
    // A constructor has no result to return, so failure shows only as handle_ staying -1 and
    // IsValid() being false.
    if (!sock) return;
    SOCKET s = sock(WS_AF_INET, type_ == kSocketStream ? WS_SOCK_STREAM : WS_SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return;
    handle_ = static_cast<int16_t>(s);
    // This must follow the assignment of handle_, which the handler is started with, and precede
    // AsyncSelect, so that a handler exists before notifications are requested.
    StartHandler(0);
    AsyncSelect(FD_ACCEPT | FD_CONNECT);
}

yWinsock::~yWinsock() {
    if (!IsValid()) return;
    if (StackLibrary()) {
        AsyncSelect(0);
        StackEntry<PFN_closesocket>("closesocket")(static_cast<SOCKET>(handle_));
    }
    handle_ = -1;
}

void yWinsock::StartHandler(uint16_t connected) {
    ySocket::StartHandler(new yWinsockEventHandler(this, connected), handle_);
}

// Each WSAAsyncSelect call replaces the socket's previous event mask instead of adding to it, and
// 0 cancels notifications. The call also puts the socket in non-blocking mode, which is why
// would-block is an ordinary outcome elsewhere.
void yWinsock::AsyncSelect(uint32_t events) {
    auto select = StackEntry<PFN_WSAAsyncSelect>("WSAAsyncSelect");
    if (!select) return;
    select(static_cast<SOCKET>(handle_), StackWindow(), EventMessageNumber(),
           static_cast<int32_t>(events));
}

// Error 10054 becomes -54, which callers can tell from a byte count by its sign.
int16_t yWinsock::LastError() {
    auto last = StackEntry<PFN_WSAGetLastError>("WSAGetLastError");
    int e = last ? last() : 0;
    // No code, or one that would not come out negative: still a failure.
    return e > 10000 ? static_cast<int16_t>(10000 - e) : kNetNotConnected;
}

// Must run directly after the failed call, since another stack call may overwrite the last error.
int16_t yWinsock::TransferResult(int16_t r) {
    if (r != SOCKET_ERROR) return r;
    int16_t e = LastError();
    return e == kWouldBlock ? 0 : e;
}

void yWinsock::EnableRead() {
    AsyncSelect(FD_READ);
}

void yWinsock::DisableRead() {
    AsyncSelect(0);
}

BOOL yWinsock::IsDataWaiting() {
    auto ioctl = StackEntry<PFN_ioctlsocket>("ioctlsocket");
    if (!ioctl) return 0;
    uint32_t count = 0;
    return ioctl(static_cast<SOCKET>(handle_), WS_FIONREAD, &count) == 0 && count != 0;
}

int16_t yWinsock::Bind(uint16_t port) {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    SOCKADDR_IN r = Record(WS_INADDR_ANY, port);
    int16_t res = StackEntry<PFN_bind>("bind")(static_cast<SOCKET>(handle_), &r, sizeof r);
    return res == SOCKET_ERROR ? LastError() : res;
}

int16_t yWinsock::Listen() {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    int16_t res = StackEntry<PFN_listen>("listen")(static_cast<SOCKET>(handle_), 0);
    return res == SOCKET_ERROR ? LastError() : 0;
}

int16_t yWinsock::Accept() {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    SOCKET s = INVALID_SOCKET;
    // A peer that is not the server is closed unread and listening goes on; the server's own
    // call may already wait behind it.
    for (int tries = 0;; ++tries) {
        // Each refused peer uses up one try, so a run of them cannot hold the message loop.
        // Accepting re-arms FD_ACCEPT, so a call still queued brings a fresh notification.
        if (tries == kAcceptTries) return kNetAcceptPending;
        SOCKADDR_IN peer;
        std::memset(&peer, 0, sizeof peer);
        // The stack overwrites the length with the size it filled in, so it is set again on each
        // pass.
        int16_t length = sizeof peer;
        s = StackEntry<PFN_accept>("accept")(static_cast<SOCKET>(handle_), &peer, &length);
        if (s == INVALID_SOCKET) {
            int16_t e = LastError();
            // No connection after all: the listener keeps waiting.
            return e == kWouldBlock ? kNetAcceptPending : e;
        }
        if (PeerAllowed(peer.sin_addr)) break;
        if (auto close = StackEntry<PFN_closesocket>("closesocket")) close(s);
    }
    // Close acts on handle_, so the listener must go before the accepted socket is stored; the
    // other order would close the new connection. The new handler starts out as connected.
    Close();
    handle_ = static_cast<int16_t>(s);
    StartHandler(1);
    return 0;
}

// Notifications are stopped and the handler told before the handle is released. On a repeated call
// handle_ is already -1, so closesocket is skipped.
void yWinsock::Close() {
    AsyncSelect(0);
    PostCloseToHandler();
    if (IsValid()) {
        if (auto close = StackEntry<PFN_closesocket>("closesocket"))
            close(static_cast<SOCKET>(handle_));
    }
    handle_ = -1;
}

int16_t yWinsock::Connect(uint32_t address, uint16_t port) {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    SOCKADDR_IN r = Record(address, port);
    int16_t res = StackEntry<PFN_connect>("connect")(static_cast<SOCKET>(handle_), &r, sizeof r);
    // A non-blocking connect normally reports would-block, which becomes 0. Thus 0 means connected
    // or still in progress, and FD_CONNECT announces completion.
    return res == 0 ? 0 : TransferResult(res);
}

int16_t yWinsock::Send(void* buffer, int16_t length) {
    if (!StackLibrary()) return kNetNotConnected;
    return TransferResult(StackEntry<PFN_send>("send")(static_cast<SOCKET>(handle_),
                                                       static_cast<const char*>(buffer), length, 0));
}

int16_t yWinsock::SendTo(void* buffer, int16_t length, uint32_t address, uint16_t port) {
    if (!StackLibrary()) return kNetNotConnected;
    SOCKADDR_IN to = Record(address, port);
    return TransferResult(StackEntry<PFN_sendto>("sendto")(
        static_cast<SOCKET>(handle_), static_cast<const char*>(buffer), length, 0, &to, sizeof to));
}

// A positive result is a byte count, 0 means nothing has arrived yet, and a negative one is an
// error or the end of the stream. An empty datagram is legal, so it is not taken for an end.
int16_t yWinsock::Receive(void* buffer, int16_t length) {
    if (!StackLibrary()) return kNetNotConnected;
    int16_t r = StackEntry<PFN_recv>("recv")(static_cast<SOCKET>(handle_),
                                             static_cast<char*>(buffer), length, 0);
    // Nothing for a request of more than nothing is the end of the stream.
    if (r == 0 && length > 0 && type_ == kSocketStream) return kNetClosedByPeer;
    return TransferResult(r);
}

int16_t yWinsock::ReceiveFrom(void* buffer, int16_t length, uint32_t* address, uint16_t* port) {
    if (!StackLibrary()) return kNetNotConnected;
    SOCKADDR_IN from;
    std::memset(&from, 0, sizeof from);
    int16_t fromLength = sizeof from;
    int16_t r = StackEntry<PFN_recvfrom>("recvfrom")(
        static_cast<SOCKET>(handle_), static_cast<char*>(buffer), length, 0, &from, &fromLength);
    // The error is fetched before PortOf makes another stack call. When nothing arrived, the
    // zeroed record gives the caller address 0 and port 0.
    r = TransferResult(r);
    if (port) *port = PortOf(from);
    if (address) *address = from.sin_addr;
    return r;
}

uint32_t yWinsock::LocalAddress() {
    if (!StackLibrary()) return 0;
    char name[256] = {};
    StackEntry<PFN_gethostname>("gethostname")(name, 255);
    name[255] = 0;
    HOSTENT* entry = StackEntry<PFN_gethostbyname>("gethostbyname")(name);
    // Only a four-byte address fits the result. It is copied out because the entry belongs to the
    // stack and may be overwritten by a later lookup.
    if (entry && entry->h_addr_list && entry->h_addr_list[0] && entry->h_length == 4) {
        uint32_t a;
        std::memcpy(&a, entry->h_addr_list[0], 4);
        return a;
    }
    // If the lookup gives no usable address, the host name may itself be a dotted address.
    uint32_t a = StackEntry<PFN_inet_addr>("inet_addr")(name);
    return a == WS_INADDR_NONE ? 0 : a;
}

// Useful after Bind(0), where the stack picks the port. The result is in host byte order, and 0
// means failure.
uint16_t yWinsock::LocalPort() {
    if (!IsValid() || !StackLibrary()) return 0;
    SOCKADDR_IN r;
    std::memset(&r, 0, sizeof r);
    int16_t length = sizeof r;
    if (StackEntry<PFN_getsockname>("getsockname")(static_cast<SOCKET>(handle_), &r, &length) ==
        SOCKET_ERROR)
        return 0;
    return PortOf(r);
}

// yWinsockEventHandler

yWinsockEventHandler::yWinsockEventHandler(ySocket* socket, uint16_t connected)
    : yCommEventHandler(socket, connected) {}

yWinsockEventHandler::~yWinsockEventHandler() = default;

void yWinsockEventHandler::HandleEvent(int32_t data, uint16_t* status) {
    // Set first so that the early returns also leave the chore asleep.
    status[0] = CHORE_SLEEP;
    if (WSAGETSELECTERROR(data)) return;
    WORD event = WSAGETSELECTEVENT(data);
    // Handled before the socket lookup, so it gets through even when no socket is attached.
    if (event == kEventLibraryClose) {
        OnLibraryClose(status);
        return;
    }
    ySocket* s = Socket();
    if (!s) return;
    switch (event) {
    case FD_READ:
        OnData();
        break;
    case FD_CONNECT:
        connected = 1;
        s->EnableRead();
        if (yLowCircuit* c = Circuit()) c->OnOpen(0);
        break;
    case FD_ACCEPT: {
        // On success Accept has already swapped the listener for the new connection, so EnableRead
        // applies to the accepted socket. OnAccepted receives the result in either case, pending
        // and errors included.
        int16_t r = s->Accept();
        if (r >= 0 && r != kNetAcceptPending) s->EnableRead();
        OnAccepted(r);
        break;
    }
    case FD_CLOSE:
        connected = 0;
        if (yLowCircuit* c = Circuit()) c->FailFirstPending(kNetNotConnected);
        break;
    default:
        break;
    }
}
