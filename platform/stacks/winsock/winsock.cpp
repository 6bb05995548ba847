// WINSOCK.DLL: Windows Sockets 1.1 over the stacks' endpoint. Every socket is non-blocking;
// readiness reaches the window that WSAAsyncSelect named as a posted message.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/stackstate.h"
#include "entries.h"
#include "win16/user.h"

namespace wsdll {

namespace {

using stacks::Addr4;
using stacks::Endpoint;

// Implements the socket calls as a layer over Endpoint: a call on a socket finds its Sock by
// handle, checks the arguments, runs the endpoint operation and turns a negative BSD result into a
// failure value plus a stored error. Events travel the other way, from the endpoint through the
// sink set in Adopt to Deliver, which posts them to the socket's window. One State holds the
// socket table, startup count, last error and host entry for all calls. These asserts pin the
// offset of 10000 between BSD and Winsock numbers that FailBsd and Deliver rely on.
static_assert(WSAEWOULDBLOCK == 10000 + stacks::kEWOULDBLOCK);
static_assert(WSAECONNREFUSED == 10000 + stacks::kECONNREFUSED);
static_assert(WSAEHOSTUNREACH == 10000 + stacks::kEHOSTUNREACH);

// One open socket, owned by the table in State. Window, message and events stay 0 until
// WSAAsyncSelect sets them, unless the socket came from accept, which copies the listener's
// values.
struct Sock {
    SOCKET handle = 0;
    HWND window = 0;
    uint16_t message = 0;
    int32_t events = 0;
    // Owned here, while the endpoint's sink keeps a raw pointer back to this Sock, so the two must
    // live and die together.
    std::unique_ptr<Endpoint> ep;
};

struct State : stacks::StackState<Sock> {
    State() : StackState(&stacks::StackSettings::winsockTrace) {}
    // Successful WSAStartup calls not yet matched by WSACleanup. At 0, Find refuses every handle.
    int startups = 0;
    // Set by Fail and left alone by success, so it means something only right after a call that
    // failed.
    int16_t lastError = 0;
    // The host entry gethostbyname hands out (overwritten by the next call).
    char name[256] = {};
    // A member rather than a local, because the returned entry points at these bytes after
    // gethostbyname has returned.
    uint32_t address = 0;
    // One address and the null that ends the list; aliases below holds just its ending null.
    char* addresses[2] = {};
    char* aliases[1] = {};
    HOSTENT entry{};
};

// The one shared state, built on the first call, so it does not depend on the order in which
// static objects are initialised.
State& S() {
    static State s;
    return s;
}

// Translates a WSAAsyncSelect mask into endpoint event bits. Bits without a counterpart here are
// dropped, and 0 gives 0, which selects nothing.
unsigned Kinds(int32_t events) {
    unsigned k = 0;
    if (events & FD_READ) k |= Endpoint::kData;
    if (events & FD_WRITE) k |= Endpoint::kWrite;
    if (events & FD_ACCEPT) k |= Endpoint::kAccept;
    if (events & FD_CONNECT) k |= Endpoint::kConnect;
    if (events & FD_CLOSE) k |= Endpoint::kClose;
    return k;
}

// The sink's target: reads window and message from the Sock at the time of the event, so a later
// WSAAsyncSelect redirects events without a new sink. PostEvent's result goes back to the
// endpoint.
bool Deliver(const Sock& s, Endpoint::Event e, int err) {
    WORD ev = 0;
    switch (e) {
    case Endpoint::Event::Data: ev = FD_READ; break;
    case Endpoint::Event::Accept: ev = FD_ACCEPT; break;
    case Endpoint::Event::Connected: ev = FD_CONNECT; break;
    case Endpoint::Event::Writable: ev = FD_WRITE; break;
    case Endpoint::Event::Lost: ev = FD_CLOSE; break;
    }
    // err is a positive BSD number here, unlike the negative results FailBsd takes: 61 (connection
    // refused) becomes 10061. Zero must stay 0, since 10000 would read as an error.
    return stacks::PostEvent(s.window, s.message, s.handle, ev,
                             static_cast<uint16_t>(err ? 10000 + err : 0));
}

// Puts an endpoint into the table; INVALID_SOCKET when the table is full.
SOCKET Adopt(std::unique_ptr<Endpoint> ep, HWND window, uint16_t message, int32_t events) {
    auto sock = std::make_unique<Sock>();
    // Moving the unique_ptr into the table does not move the Sock itself, so this pointer can be
    // captured by the sink.
    Sock* s = sock.get();
    s->window = window;
    s->message = message;
    s->events = events;
    s->ep = std::move(ep);
    s->handle = S().sockets.Add(std::move(sock));
    if (!s->handle) return INVALID_SOCKET;
    // Installed after the handle is stored, because Deliver puts that handle into the message.
    s->ep->SetSink([s](Endpoint::Event e, int err) { return Deliver(*s, e, err); }, true);
    return s->handle;
}

// Returns SOCKET_ERROR so a caller can record the code and produce its result in one expression.
// Calls with another failure value ignore the return.
int16_t Fail(int16_t code) {
    S().lastError = code;
    return SOCKET_ERROR;
}

// A failed endpoint result (a negative BSD number) as SOCKET_ERROR with the error set.
int16_t FailBsd(int r) {
    // r is negative, so subtracting adds its size: -35 gives 10035, WSAEWOULDBLOCK.
    return Fail(static_cast<int16_t>(10000 - r));
}

// The socket of a handle, or null with the error set.
Sock* Find(SOCKET s) {
    // Checked before the table, so after the last WSACleanup an old handle reports
    // WSANOTINITIALISED rather than WSAENOTSOCK.
    if (!S().startups) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    auto* p = S().sockets.Find(s);
    if (!p) {
        Fail(WSAENOTSOCK);
        return nullptr;
    }
    // Borrowed from the table: the pointer is good until closesocket or the final WSACleanup
    // removes the entry.
    return p->get();
}

// A record given by the caller as an address; false with the error set.
bool ReadRecord(const SOCKADDR_IN* rec, int16_t length, Addr4& a) {
    // A longer length is accepted; only a record too short to hold the fields is refused, before
    // any field is read.
    if (!rec || length < static_cast<int16_t>(sizeof(SOCKADDR_IN))) {
        Fail(WSAEFAULT);
        return false;
    }
    if (rec->sin_family != WS_AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    // The address keeps the record's byte order while the port is converted to host order.
    // WriteRecord does the reverse, and both must change together.
    a.net = rec->sin_addr;
    a.port = stacks::NetToHost16(rec->sin_port);
    return true;
}

// The counterpart of ReadRecord. A null rec is allowed, for callers that do not want the address;
// callers check the buffer's size beforehand, as nothing here does. The record is cleared first so
// its unused bytes do not carry old data.
void WriteRecord(const Addr4& a, SOCKADDR_IN* rec, int16_t* length) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    rec->sin_family = WS_AF_INET;
    rec->sin_port = stacks::HostToNet16(a.port);
    rec->sin_addr = a.net;
    if (length) *length = sizeof(SOCKADDR_IN);
}

// Trace text of a record: {family, port, address}.
struct Rec {
    // Held inside the object, so Rec(name).text stays valid through the trace call: the temporary
    // lives to the end of the full expression.
    char text[40];
    explicit Rec(const SOCKADDR_IN* r) {
        if (!r)
            std::snprintf(text, sizeof text, "null");
        else
            std::snprintf(text, sizeof text, "{%d, %u, %s}", r->sin_family,
                          stacks::NetToHost16(r->sin_port), stacks::AddrText(r->sin_addr).text);
    }
};

// Trace text of a result: the value, and the error after a failure.
struct Res {
    char text[24];
    // Reads lastError when constructed, so it must be built before another call to Fail. A failure
    // looks like "-1 [10035]".
    explicit Res(int r, bool failed) {
        if (failed)
            std::snprintf(text, sizeof text, "%d [%d]", r, S().lastError);
        else
            std::snprintf(text, sizeof text, "%d", r);
    }
    // For results where SOCKET_ERROR itself marks the failure. The int version above takes the
    // flag separately, for handles and pointers.
    explicit Res(int16_t r) : Res(r, r == SOCKET_ERROR) {}
};

// Shows INVALID_SOCKET as -1 with the error instead of as a large unsigned handle.
Res SockRes(SOCKET s) {
    return s == INVALID_SOCKET ? Res(-1, true) : Res(s, false);
}

// Takes the caller's length for the trace before WriteRecord overwrites it; -1 stands for a null
// pointer.
int16_t Length(const int16_t* p) {
    return p ? *p : -1;
}

// Turns an endpoint's byte count or negative error into the call's result. Zero counts as success.
// The narrowing keeps the value because a count is bounded by the int16_t length asked for.
int16_t Transfer(int r) {
    return r < 0 ? FailBsd(r) : static_cast<int16_t>(r);
}

} // namespace

// Returns the error code itself and does not go through Fail, so WSAGetLastError is unaffected.
// Only a successful call raises the startup count.
int16_t WSAStartup(uint16_t version, WSADATA* data) {
    State& st = S();
    int16_t r = 0;
    // The major version is in the low byte: 0x0101 is 1.1, and 0x0001 is 1.0, which is refused
    // below. 0x0002 (2.0) is accepted and answered with 1.1, leaving the caller to decide whether
    // that will do.
    uint8_t major = LOBYTE(version), minor = HIBYTE(version);
    if (!data) {
        r = WSAEFAULT;
    } else {
        // Filled in before the version check, so a refused caller can still read which version is
        // supported.
        std::memset(data, 0, sizeof *data);
        data->wVersion = WS_VERSION_1_1;
        data->wHighVersion = WS_VERSION_1_1;
        std::snprintf(data->szDescription, sizeof data->szDescription,
                      "Windows Sockets 1.1 over BSD sockets");
        std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
        data->iMaxSockets = 0x7FFF;
        // The largest length that an int16_t argument can state.
        data->iMaxUdpDg = 32767;
        if (major < 1 || (major == 1 && minor < 1))
            r = WSAVERNOTSUPPORTED;
        else
            ++st.startups;
    }
    if (st.trace.On()) st.trace.Line("WSAStartup(0x%04X, data) = %d", version, r);
    return r;
}

// Undoes one WSAStartup. After two startups the first cleanup just lowers the count, and the
// second closes the sockets still open. With the count at 0 it fails and leaves the count there,
// so it cannot go negative.
int16_t WSACleanup() {
    State& st = S();
    int16_t r = 0;
    if (!st.startups) {
        r = Fail(WSANOTINITIALISED);
    } else if (--st.startups == 0) {
        // Handles are collected first because removing entries would disturb the loop that walks
        // the table.
        std::vector<SOCKET> open;
        for (auto& [h, k] : st.sockets)
            open.push_back(h);
        for (SOCKET h : open)
            st.sockets.Remove(h);
    }
    if (st.trace.On()) st.trace.Line("WSACleanup() = %s", Res(r).text);
    return r;
}

// Reading does not clear the error, and the call works without WSAStartup, so the reason for a
// WSANOTINITIALISED failure can be fetched.
int16_t WSAGetLastError() {
    State& st = S();
    if (st.trace.On()) st.trace.Line("WSAGetLastError() = %d", st.lastError);
    return st.lastError;
}

// Replaces the socket's whole selection instead of adding to it: asking for FD_READ and later
// FD_WRITE leaves FD_WRITE alone. Events of 0 cancels the selection, and then the window need not
// exist.
int16_t WSAAsyncSelect(SOCKET s, HWND window, uint16_t message, int32_t events) {
    State& st = S();
    int16_t r = 0;
    Sock* k = Find(s);
    if (!k) {
        r = SOCKET_ERROR;
    } else if (events && !IsWindow(window)) {
        r = Fail(WSAEINVAL);
    } else {
        // Set before the endpoint is touched, since Deliver reads these fields when an event
        // comes.
        k->window = window;
        k->message = message;
        k->events = events;
        k->ep->Select(Kinds(events));
        k->ep->Arm(Endpoint::kAll);
        // Lets the endpoint look at its present condition, so that data or a connection already
        // waiting need not go unnoticed. With no events selected there is nothing to report.
        if (events) k->ep->CheckNow();
    }
    if (st.trace.On())
        st.trace.Line("WSAAsyncSelect(%u, 0x%04X, 0x%04X, 0x%02X) = %s", s, window, message,
                      static_cast<unsigned>(events), Res(r).text);
    return r;
}

// Checks run from startup to family, type and protocol, and the first that fails sets the error. h
// stays INVALID_SOCKET unless Adopt supplies a handle.
SOCKET socket(int16_t family, int16_t type, int16_t protocol) {
    State& st = S();
    SOCKET h = INVALID_SOCKET;
    if (!st.startups) {
        Fail(WSANOTINITIALISED);
    } else if (family != WS_AF_INET) {
        Fail(WSAEAFNOSUPPORT);
    } else if (type != WS_SOCK_STREAM && type != WS_SOCK_DGRAM) {
        Fail(WSAESOCKTNOSUPPORT);
    } else if (protocol != 0 && protocol != (type == WS_SOCK_STREAM ? 6 : 17)) {
        // Protocol 0 takes the type's default. Otherwise it must be 6 (TCP) for a stream or 17
        // (UDP) for a datagram socket, so a datagram socket with 6 ends here.
        Fail(WSAEPROTONOSUPPORT);
    } else {
        std::unique_ptr<Endpoint> ep;
        // The new socket starts with no window and no events; WSAAsyncSelect supplies them later.
        // A failed Create has a BSD code to convert, while a full table has none and is reported
        // as WSAEMFILE.
        if (int e = Endpoint::Create(type == WS_SOCK_STREAM, ep); e < 0)
            FailBsd(e);
        else if ((h = Adopt(std::move(ep), 0, 0, 0)) == INVALID_SOCKET)
            Fail(WSAEMFILE);
    }
    if (st.trace.On())
        st.trace.Line("socket(%d, %d, %d) = %s", family, type, protocol, SockRes(h).text);
    return h;
}

// The argument pointer is required for every command, even FIONBIO, whose value is not used.
int16_t ioctlsocket(SOCKET s, int32_t command, uint32_t* argument) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    if (Sock* k = Find(s)) {
        if (!argument) {
            Fail(WSAEFAULT);
        } else if (command == WS_FIONREAD) {
            // Zero is a valid answer meaning nothing is waiting; a negative value is a BSD error.
            int n = k->ep->Pending();
            if (n < 0)
                FailBsd(n);
            else
                *argument = static_cast<uint32_t>(n), r = 0;
        } else if (command == WS_FIONBIO) {
            r = 0; // sockets never block
        } else {
            Fail(WSAEINVAL);
        }
    }
    if (st.trace.On())
        st.trace.Line("ioctlsocket(%u, 0x%08X, &%u) = %s", s, static_cast<unsigned>(command),
                      argument && r == 0 ? *argument : 0, Res(r).text);
    return r;
}

// The handle is checked before the address, and ReadRecord is skipped if Find fails, so the first
// error is the one kept. *name is only read.
int16_t bind(SOCKET s, const SOCKADDR_IN* name, int16_t length) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    Addr4 a;
    if (Sock* k = Find(s); k && ReadRecord(name, length, a)) {
        // A socket takes a local address once; a second bind is refused before the endpoint sees
        // it.
        if (k->ep->Bound())
            Fail(WSAEINVAL);
        else if (int e = k->ep->Bind(a); e < 0)
            FailBsd(e);
        else
            r = 0;
    }
    if (st.trace.On()) st.trace.Line("bind(%u, %s, %d) = %s", s, Rec(name).text, length, Res(r).text);
    return r;
}

// Needs a stream socket that is bound or already listening, so a repeated listen reaches the
// endpoint again. The backlog is held to 0 to 5: -3 becomes 0 and 12 becomes 5.
int16_t listen(SOCKET s, int16_t backlog) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    if (Sock* k = Find(s)) {
        if (!k->ep->Stream())
            Fail(WSAEOPNOTSUPP);
        else if (!k->ep->Bound() && !k->ep->Listening())
            Fail(WSAEINVAL);
        else if (int e = k->ep->Listen(backlog < 0 ? 0 : backlog > 5 ? 5 : backlog); e < 0)
            FailBsd(e);
        else
            r = 0;
    }
    if (st.trace.On()) st.trace.Line("listen(%u, %d) = %s", s, backlog, Res(r).text);
    return r;
}

// The new socket takes over the listener's window, message and events, so its messages go to the
// same window until WSAAsyncSelect says otherwise. The peer record is written only once the new
// handle exists.
SOCKET accept(SOCKET s, SOCKADDR_IN* peer, int16_t* length) {
    State& st = S();
    SOCKET h = INVALID_SOCKET;
    int16_t given = Length(length);
    if (Sock* k = Find(s)) {
        std::unique_ptr<Endpoint> ep;
        Addr4 a;
        // Checked before Accept, so a record that is too small does not use up a waiting
        // connection. Without peer, length is not needed.
        if (peer && (!length || *length < static_cast<int16_t>(sizeof(SOCKADDR_IN)))) {
            Fail(WSAEFAULT);
        } else if (!k->ep->Listening()) {
            Fail(WSAEINVAL);
        } else if (int e = k->ep->Accept(ep, &a); e < 0) {
            FailBsd(e);
        } else if ((h = Adopt(std::move(ep), k->window, k->message, k->events)) ==
                   INVALID_SOCKET) {
            Fail(WSAEMFILE);
        } else {
            WriteRecord(a, peer, length);
        }
    }
    if (st.trace.On())
        st.trace.Line("accept(%u, %s, &%d) = %s", s, h == INVALID_SOCKET ? "rec" : Rec(peer).text,
                      given, SockRes(h).text);
    return h;
}

// A connect still under way counts as a failure with WSAEWOULDBLOCK. Its outcome comes later as an
// FD_CONNECT message, with any error in the same message.
int16_t connect(SOCKET s, const SOCKADDR_IN* name, int16_t length) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    Addr4 a;
    if (Sock* k = Find(s); k && ReadRecord(name, length, a)) {
        int e = k->ep->Connect(a);
        if (e == 0 || e == -stacks::kEINPROGRESS) k->ep->Arm(Endpoint::kWrite); // FD_WRITE follows
        // Handled apart from FailBsd, which would give 10000 plus kEINPROGRESS; Winsock programs
        // expect WSAEWOULDBLOCK from a non-blocking connect.
        r = e == -stacks::kEINPROGRESS ? Fail(WSAEWOULDBLOCK) : e < 0 ? FailBsd(e) : 0;
    }
    if (st.trace.On())
        st.trace.Line("connect(%u, %s, %d) = %s", s, Rec(name).text, length, Res(r).text);
    return r;
}

// Returns the count the endpoint took, which can be less than length, so the caller must send the
// remainder itself.
int16_t send(SOCKET s, const char* buffer, int16_t length, int16_t flags) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    if (Sock* k = Find(s)) {
        // A null buffer is accepted when there are no bytes to read from it.
        if (!buffer && length > 0)
            Fail(WSAEFAULT);
        else if (flags)
            Fail(WSAEOPNOTSUPP);
        else {
            int n = k->ep->Send(buffer, length, st.settings.sendCap);
            // Asks for a writable event after a refused send, so a program that selected FD_WRITE
            // learns when to try again.
            if (n == -stacks::kEWOULDBLOCK) k->ep->Arm(Endpoint::kWrite);
            r = Transfer(n);
        }
    }
    if (st.trace.On())
        st.trace.Line("send(%u, buf, %d, %d) = %s", s, length, flags, Res(r).text);
    return r;
}

// The address is checked for both socket types, but a stream socket then ignores it and sends to
// its connected peer. The configured sendCap applies to streams alone; a datagram is passed on
// with its full length.
int16_t sendto(SOCKET s, const char* buffer, int16_t length, int16_t flags, const SOCKADDR_IN* to,
               int16_t toLength) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    Addr4 a;
    if (Sock* k = Find(s); k && ReadRecord(to, toLength, a)) {
        if (!buffer && length > 0)
            Fail(WSAEFAULT);
        else if (flags)
            Fail(WSAEOPNOTSUPP);
        else {
            int n = k->ep->Stream() ? k->ep->Send(buffer, length, st.settings.sendCap)
                                    : k->ep->SendTo(buffer, length, a);
            if (n == -stacks::kEWOULDBLOCK) k->ep->Arm(Endpoint::kWrite);
            r = Transfer(n);
        }
    }
    if (st.trace.On())
        st.trace.Line("sendto(%u, buf, %d, %d, %s, %d) = %s", s, length, flags, Rec(to).text,
                      toLength, Res(r).text);
    return r;
}

namespace {

// recv and recvfrom: MSG_PEEK (2) is the only flag.
int16_t Receive(Sock* k, char* buffer, int16_t length, int16_t flags, Addr4* from) {
    if (!buffer && length > 0) return Fail(WSAEFAULT);
    // Flags 0 and 2 pass; a value with another bit, such as 1 or 3, is refused before any data is
    // taken.
    if (flags & ~2) return Fail(WSAEOPNOTSUPP);
    // from is null for recv, which has no use for the sender's address.
    return Transfer(k->ep->Receive(buffer, length, flags & 2, from));
}

} // namespace

int16_t recv(SOCKET s, char* buffer, int16_t length, int16_t flags) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    if (Sock* k = Find(s)) r = Receive(k, buffer, length, flags, nullptr);
    if (st.trace.On()) st.trace.Line("recv(%u, buf, %d, %d) = %s", s, length, flags, Res(r).text);
    return r;
}

// Receives as recv does and also reports the sender. A caller that does not want the sender passes
// a null from, and fromLength is then not checked.
int16_t recvfrom(SOCKET s, char* buffer, int16_t length, int16_t flags, SOCKADDR_IN* from,
                 int16_t* fromLength) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    int16_t given = Length(fromLength);
    if (Sock* k = Find(s)) {
        // Checked before receiving, so a bad address buffer does not cost the caller a datagram.
        if (from && (!fromLength || *fromLength < static_cast<int16_t>(sizeof(SOCKADDR_IN)))) {
            Fail(WSAEFAULT);
        } else {
            Addr4 a;
            r = Receive(k, buffer, length, flags, &a);
            // With WSAEMSGSIZE a datagram did arrive but was too long for the buffer, so its
            // sender is still reported. Reading lastError is sound here because a SOCKET_ERROR
            // from Receive has just set it.
            if (r != SOCKET_ERROR || st.lastError == WSAEMSGSIZE) WriteRecord(a, from, fromLength);
        }
    }
    if (st.trace.On())
        st.trace.Line("recvfrom(%u, buf, %d, %d, %s, &%d) = %s", s, length, flags,
                      r == SOCKET_ERROR ? "rec" : Rec(from).text, given, Res(r).text);
    return r;
}

// Find is called for its checks and error codes. Removing the entry destroys the Sock together
// with its endpoint, so no pointer from Find may be used afterwards.
int16_t closesocket(SOCKET s) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    if (Find(s)) {
        st.sockets.Remove(s);
        r = 0;
    }
    if (st.trace.On()) st.trace.Line("closesocket(%u) = %s", s, Res(r).text);
    return r;
}

// Unlike accept's peer, both name and length are required. An unbound socket has no name to give
// and fails with WSAEINVAL.
int16_t getsockname(SOCKET s, SOCKADDR_IN* name, int16_t* length) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    int16_t given = Length(length);
    if (Sock* k = Find(s)) {
        Addr4 a;
        if (!name || !length || *length < static_cast<int16_t>(sizeof(SOCKADDR_IN)))
            Fail(WSAEFAULT);
        else if (!k->ep->Bound())
            Fail(WSAEINVAL);
        else if (int e = k->ep->LocalName(&a); e < 0)
            FailBsd(e);
        else
            WriteRecord(a, name, length), r = 0;
    }
    if (st.trace.On())
        st.trace.Line("getsockname(%u, %s, &%d) = %s", s, r == 0 ? Rec(name).text : "rec", given,
                      Res(r).text);
    return r;
}

// The buffer must hold the name and its final null: a five-letter name needs a length of at least
// 6. If it does not fit, nothing is copied. Negative lengths are ruled out before the cast to
// size_t, where -1 would become a huge size.
int16_t gethostname(char* name, int16_t length) {
    State& st = S();
    int16_t r = SOCKET_ERROR;
    std::string host = stacks::HostName();
    if (!st.startups)
        Fail(WSANOTINITIALISED);
    else if (!name || length < 0 || host.size() + 1 > static_cast<size_t>(length))
        Fail(WSAEFAULT);
    else
        std::memcpy(name, host.c_str(), host.size() + 1), r = 0;
    if (st.trace.On())
        st.trace.Line("gethostname(%s, %d) = %s", r == 0 ? name : "buf", length, Res(r).text);
    return r;
}

// Knows dotted addresses, this machine's own name and "localhost", the names compared without
// regard to case. The result belongs to State, so a caller must copy what it needs before the next
// lookup.
HOSTENT* gethostbyname(const char* name) {
    State& st = S();
    HOSTENT* e = nullptr;
    uint32_t a = 0;
    if (!st.startups) {
        Fail(WSANOTINITIALISED);
    } else if (!name) {
        Fail(WSAEFAULT);
    } else if (stacks::ParseDotted(name, &a)) {
    } else if (strcasecmp(name, stacks::HostName().c_str()) == 0) {
        // The machine's own name gives the address from the settings, without asking the system.
        a = st.settings.hostAddress;
    } else if (strcasecmp(name, "localhost") == 0) {
        stacks::ParseDotted("127.0.0.1", &a);
    } else {
        Fail(WSAHOST_NOT_FOUND); // names are not looked up: that could block
    }
    if (a) {
        // Keeps the caller's spelling as the host name, cut to 255 characters and the final null.
        std::snprintf(st.name, sizeof st.name, "%s", name);
        st.address = a;
        // The list holds untyped byte pointers; the 4 in the entry below tells the caller how many
        // bytes to read.
        st.addresses[0] = reinterpret_cast<char*>(&st.address);
        st.addresses[1] = nullptr;
        st.aliases[0] = nullptr;
        st.entry = HOSTENT{st.name, st.aliases, WS_AF_INET, 4, st.addresses};
        e = &st.entry;
    }
    if (st.trace.On())
        st.trace.Line("gethostbyname(\"%s\") = %s", name ? name : "(null)",
                      e ? stacks::AddrText(a).text : Res(-1, true).text);
    return e;
}

// Needs no WSAStartup and leaves the last error alone; WS_INADDR_NONE is the sole sign of failure.
uint32_t inet_addr(const char* text) {
    State& st = S();
    uint32_t a = WS_INADDR_NONE;
    // Set again on failure, so the result does not depend on what ParseDotted left in a.
    if (!stacks::ParseDotted(text, &a)) a = WS_INADDR_NONE;
    if (st.trace.On())
        st.trace.Line("inet_addr(\"%s\") = 0x%08X", text ? text : "(null)", a);
    return a;
}

// Needs no startup and writes no trace. On a little-endian host port 80, 0x0050, becomes 0x5000;
// ntohs turns it back.
uint16_t htons(uint16_t value) {
    return stacks::HostToNet16(value);
}

uint16_t ntohs(uint16_t value) {
    return stacks::NetToHost16(value);
}

// Every entry point has exactly the type callers look it up as.
static_assert(std::is_same_v<decltype(&WSAStartup), PFN_WSAStartup>);
// A lookup by name carries no type, so a signature that drifted from its PFN_ type would otherwise
// show up as damaged arguments at run time. Here it stops the build; a new entry point needs its
// own line.
static_assert(std::is_same_v<decltype(&WSACleanup), PFN_WSACleanup>);
static_assert(std::is_same_v<decltype(&WSAGetLastError), PFN_WSAGetLastError>);
static_assert(std::is_same_v<decltype(&WSAAsyncSelect), PFN_WSAAsyncSelect>);
static_assert(std::is_same_v<decltype(&socket), PFN_socket>);
static_assert(std::is_same_v<decltype(&ioctlsocket), PFN_ioctlsocket>);
static_assert(std::is_same_v<decltype(&bind), PFN_bind>);
static_assert(std::is_same_v<decltype(&listen), PFN_listen>);
static_assert(std::is_same_v<decltype(&accept), PFN_accept>);
static_assert(std::is_same_v<decltype(&connect), PFN_connect>);
static_assert(std::is_same_v<decltype(&send), PFN_send>);
static_assert(std::is_same_v<decltype(&sendto), PFN_sendto>);
static_assert(std::is_same_v<decltype(&recv), PFN_recv>);
static_assert(std::is_same_v<decltype(&recvfrom), PFN_recvfrom>);
static_assert(std::is_same_v<decltype(&closesocket), PFN_closesocket>);
static_assert(std::is_same_v<decltype(&getsockname), PFN_getsockname>);
static_assert(std::is_same_v<decltype(&gethostname), PFN_gethostname>);
static_assert(std::is_same_v<decltype(&gethostbyname), PFN_gethostbyname>);
static_assert(std::is_same_v<decltype(&inet_addr), PFN_inet_addr>);
static_assert(std::is_same_v<decltype(&htons), PFN_htons>);
static_assert(std::is_same_v<decltype(&ntohs), PFN_ntohs>);

} // namespace wsdll
