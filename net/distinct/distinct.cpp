/*
 * Runs one socket over the SOCKET.DLL stack, looking up each stack function by name when it is
 * called, and turns the stack's event messages into circuit completions. The constructor opens the
 * handle and starts an event handler for it; Bind gives the stack the window and message number
 * for its events, so Connect binds first. HandleEvent then routes data, room, connection and close
 * events into the socket's own calls and on to the circuit. Sends are cut to a writable count that
 * polls refresh and sends lower. An accepted connection replaces the listener's handle inside the
 * same object, so a handler remembers the handle it was made for.
 */
#include "net/distinct/distinct.h"

#include <cstring>

#include "core/module/registry.h"
#include "net/circuit/circuit.h"
#include "net/socket/stack.h"
#include "net/socket/status.h"
#include "stacks/skt.h"

DEFINE_CLASS_IDENTITY(yDistinct, ySocket)
DEFINE_CLASS_IDENTITY(yDistinctEventHandler, yCommEventHandler)

namespace {

// The whole record is zeroed first, so fields and padding not set here hold no stray bytes.
// Address and port go in as given, with no change of byte order.
SKTADDR Record(uint32_t address, uint16_t port) {
    SKTADDR r;
    std::memset(&r, 0, sizeof r);
    r.family = SKT_AF_INET;
    r.port = port;
    r.address = address;
    return r;
}

} // namespace

int16_t StackBlockingHook() {
    return 0;
}

// Any type but kSocketDatagram becomes a stream. If the stack is absent or refuses the socket,
// handle_ stays -1 and no handler is started, so IsValid() tells the caller whether construction
// worked.
yDistinct::yDistinct(yLowCircuit* owner, int16_t type) : ySocket(owner) {
    type_ = type == kSocketDatagram ? kSocketDatagram : kSocketStream;
    auto sock = StackEntry<PFN_skt_socket>("skt_socket");
    if (!sock) return;
    int16_t h = sock(SKT_AF_INET, static_cast<int16_t>(type_),
                     type_ == kSocketStream ? SKT_PROTO_TCP : SKT_PROTO_UDP);
    if (h < 0) return;
    handle_ = h;
    StartHandler(0);
}

yDistinct::~yDistinct() {
    if (IsValid() && StackLibrary()) StackEntry<PFN_skt_close>("skt_close")(handle_);
    handle_ = -1;
}

// The handler copies the socket's handle when it is made, so handle_ must hold the right value
// before this call.
void yDistinct::StartHandler(uint16_t connected) {
    ySocket::StartHandler(new yDistinctEventHandler(this, connected), handle_);
}

void yDistinct::SetOption(int16_t option, uintptr_t value) {
    if (auto setopt = StackEntry<PFN_skt_setopt>("skt_setopt")) setopt(handle_, option, value);
}

// HandleEvent delivers nothing while reading is off, so bytes that came in the meantime are looked
// for here.
void yDistinct::EnableRead() {
    readEnabled_ = 1;
    if (IsDataWaiting()) {
        if (yCommEventHandler* h = EventHandler()) h->dataReady = 1;
    }
}

void yDistinct::DisableRead() {
    readEnabled_ = 0;
}

BOOL yDistinct::IsDataWaiting() {
    auto peek = StackEntry<PFN_skt_peek>("skt_peek");
    if (!peek) return 0;
    char byte = 0;
    SKTADDR from = Record(0, 0);
    // Only bytes count: the end of the stream is no data.
    return peek(handle_, &byte, 1, &from) > 0;
}

int16_t yDistinct::Bind(uint16_t port) {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    SKTADDR r = Record(0, port);
    int16_t res = StackEntry<PFN_skt_bind>("skt_bind")(handle_, &r, sizeof r, StackWindow(),
                                                       EventMessageNumber());
    // Set whether or not the bind worked; the caller gets the bind's own result.
    SetOption(SKT_OPT_NOTIFY, 1);
    return res;
}

int16_t yDistinct::Listen() {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    return StackEntry<PFN_skt_listen>("skt_listen")(handle_, 0);
}

// On success the listening handle is gone and this object carries the connection, so a listener
// yields one connection. An empty queue, or kAcceptTries refused peers in a row, gives
// kNetAcceptPending and leaves the listener in place; another stack error is passed on.
int16_t yDistinct::Accept() {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    int16_t accepted = -1;
    // A peer that is not the server is closed unread and listening goes on; the server's own
    // call may already wait behind it.
    for (int tries = 0;; ++tries) {
        if (tries == kAcceptTries) return kNetAcceptPending;
        SKTADDR peer = Record(0, 0);
        int16_t length = sizeof peer;
        accepted = StackEntry<PFN_skt_accept>("skt_accept")(handle_, &peer, &length);
        if (accepted == SKT_EWOULDBLOCK) return kNetAcceptPending;
        if (accepted < 0) return accepted;
        if (PeerAllowed(peer.address)) break;
        if (auto close = StackEntry<PFN_skt_close>("skt_close")) close(accepted);
    }
    // The listener is shut down while handle_ still names it. If the handle were swapped first,
    // these calls would close the new connection.
    Close();
    ReleaseHandle();
    handle_ = accepted;
    StartHandler(1);
    return 0;
}

// The handle stays open here. ReleaseHandle gives it up later, from the library close event in
// HandleEvent, or directly as in Accept.
void yDistinct::Close() {
    const uint16_t linger[2] = {5, 0};
    SetOption(SKT_OPT_LINGER, reinterpret_cast<uintptr_t>(linger));
    SetOption(SKT_OPT_KEEPALIVE, 0);
    PostCloseToHandler();
}

void yDistinct::ReleaseHandle() {
    if (auto close = StackEntry<PFN_skt_close>("skt_close")) close(handle_);
    handle_ = -1;
}

// The zero time-out keeps the poll from waiting. A time-out counts as no room, while other errors
// are returned and leave writable_ as it was.
int16_t yDistinct::PollWritable() {
    auto select = StackEntry<PFN_skt_select>("skt_select");
    if (!select) return kNetNotConnected;
    uint32_t timeout = 0;
    int16_t r = select(handle_, SKT_SELECT_WRITE, &timeout);
    if (r >= 0) {
        writable_ = r;
        return r;
    }
    if (r == SKT_ETIMEDOUT) {
        writable_ = 0;
        return 0;
    }
    return r;
}

int16_t yDistinct::Room(int16_t length) {
    // One poll per send, also when the count reads 0, so that a dead connection is reported
    // instead of waited on.
    int16_t r = PollWritable();
    if (r < 0) return r;
    return length < writable_ ? length : writable_;
}

// May send less than length: with 1,000 bytes given and 600 writable, 600 are offered and, if all
// are taken, writable_ drops to 0. The caller must send the other 400 later; a result of 0 means
// no room yet.
int16_t yDistinct::Send(void* buffer, int16_t length) {
    int16_t n = Room(length);
    if (n <= 0) return n;
    int16_t sent =
        StackEntry<PFN_skt_send>("skt_send")(handle_, static_cast<const char*>(buffer), n);
    if (sent >= 0) writable_ = static_cast<int16_t>(writable_ - sent);
    return sent;
}

int16_t yDistinct::SendTo(void* buffer, int16_t length, uint32_t address, uint16_t port) {
    int16_t n = Room(length);
    if (n <= 0) return n;
    SKTADDR to = Record(address, port);
    int16_t sent = StackEntry<PFN_skt_sendto>("skt_sendto")(
        handle_, static_cast<const char*>(buffer), n, &to);
    if (sent >= 0) writable_ = static_cast<int16_t>(writable_ - sent);
    return sent;
}

int16_t yDistinct::Receive(void* buffer, int16_t length) {
    auto recv = StackEntry<PFN_skt_recv>("skt_recv");
    if (!recv) return kNetNotConnected;
    return recv(handle_, static_cast<char*>(buffer), length);
}

int16_t yDistinct::ReceiveFrom(void* buffer, int16_t length, uint32_t* address, uint16_t* port) {
    auto recv = StackEntry<PFN_skt_recvfrom>("skt_recvfrom");
    if (!recv) return kNetNotConnected;
    SKTADDR from = Record(0, 0);
    int16_t r = recv(handle_, static_cast<char*>(buffer), length, &from);
    // Both outputs are written whatever the result, so the caller must check the result before
    // using them.
    if (port) *port = from.port;
    if (address) *address = from.address;
    return r;
}

int16_t yDistinct::Connect(uint32_t address, uint16_t port) {
    if (!IsValid() || !StackLibrary()) return kNetNotConnected;
    // Needed for an outgoing connection too: without it the stack would have no window and message
    // for the connected event.
    Bind(0);
    SKTADDR r = Record(address, port);
    return StackEntry<PFN_skt_connect>("skt_connect")(handle_, &r, sizeof r);
}

uint32_t yDistinct::LocalAddress() {
    if (!IsValid() || !StackLibrary()) return 0;
    SKTADDR r = Record(0, 0);
    if (StackEntry<PFN_skt_getname>("skt_getname")(handle_, &r) != 0) return 0;
    // The address goes through skt_htonl, whereas LocalPort returns the port as the stack gave it.
    return StackEntry<PFN_skt_htonl>("skt_htonl")(r.address);
}

uint16_t yDistinct::LocalPort() {
    if (!IsValid() || !StackLibrary()) return 0;
    SKTADDR r = Record(0, 0);
    if (StackEntry<PFN_skt_getname>("skt_getname")(handle_, &r) != 0) return 0;
    return r.port;
}

// yDistinctEventHandler

yDistinctEventHandler::yDistinctEventHandler(ySocket* socket, uint16_t connected)
    : yCommEventHandler(socket, connected), handle_(socket ? socket->Handle() : -1) {}

yDistinctEventHandler::~yDistinctEventHandler() = default;

void yDistinctEventHandler::HandleEvent(int32_t data, uint16_t* status) {
    // Set ahead of every return, so the status is filled on each path.
    status[0] = CHORE_SLEEP;
    if (HIWORD(static_cast<DWORD>(data))) return;
    WORD event = LOWORD(static_cast<DWORD>(data));
    ySocket* s = Socket();
    // Handled before the null check, so a handler whose socket is gone still finishes its close.
    // For example, a listener on handle 3 replaced by connection 4 leaves a handler made for 3,
    // which then releases nothing.
    if (event == kEventLibraryClose) {
        // A listener's late close must not release the connection that replaced it.
        if (s && s->Handle() == handle_) s->ReleaseHandle();
        OnLibraryClose(status);
        return;
    }
    if (!s) return;
    switch (event) {
    case SKT_EV_DATA:
        // The peek drops events whose bytes were already read or that only mark the end of the
        // stream.
        if (s->IsDataWaiting() && s->IsValid() && s->ReadEnabled()) OnData();
        break;
    case SKT_EV_ROOM:
        if (s->IsValid()) s->PollWritable();
        break;
    case SKT_EV_CONNECTED:
        if (s->IsValid()) s->PollWritable();
        connected = 1;
        if (yLowCircuit* c = Circuit()) c->OnOpen(0);
        break;
    case SKT_EV_PENDING: {
        if (!s->IsValid()) break;
        int16_t r = s->Accept();
        // After a successful accept the socket holds the new handle, so this poll gives the
        // connection's first count.
        if (r >= 0 && r != kNetAcceptPending) s->PollWritable();
        OnAccepted(r);
        break;
    }
    case SKT_EV_CLOSED:
    case SKT_EV_RESET:
    case SKT_EV_TIMEDOUT: {
        connected = 0;
        yLowCircuit* c = Circuit();
        if (!c || !s->IsValid()) break;
        // A pending wait ends, whatever else is under way: nothing else would end it.
        if (c->HasWaitCallback()) c->OnMessage(kNetNotConnected, 0);
        c = Circuit(); // the callback may have deleted the circuit
        if (c && c->HasOpenCallback()) c->OnOpen(kNetNotConnected);
        break;
    }
    default:
        break;
    }
}
