// SOCKET.DLL: the second TCP/IP stack over the stacks' endpoint. Once skt_bind has named a
// window and message for a socket (and every socket accepted from it), its events are posted
// there; nothing blocks.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/stackstate.h"
#include "entries.h"

namespace sktdll {

namespace {

using stacks::Addr4;
using stacks::Endpoint;

// Endpoint results reach the caller through a plain narrowing cast, so the endpoint's error
// numbers must be the exact negatives of the SKT codes. These three stand as samples of that rule.
static_assert(SKT_EWOULDBLOCK == -stacks::kEWOULDBLOCK);
static_assert(SKT_ECONNREFUSED == -stacks::kECONNREFUSED);
static_assert(SKT_EHOSTUNREACH == -stacks::kEHOSTUNREACH);

// One entry of the handle table. It lives on the heap behind a unique_ptr, so its address holds
// while the table owns it, and the endpoint's sink relies on that. The window and message stay 0
// until skt_bind sets them or skt_accept passes them on.
struct Sock {
    int16_t handle = 0;
    HWND window = 0;
    uint16_t message = 0;
    std::unique_ptr<Endpoint> ep;
};

using State = stacks::StackState<Sock>;

// Built on the first call, which is when the environment is read and the trace opened; later
// changes to the environment have no effect.
State& S() {
    static State s(&stacks::StackSettings::socketTrace);
    return s;
}

// Error 0 means an orderly close. Whatever is neither 0 nor a timeout is reported as a reset,
// refused connections included.
WORD LossEvent(int err) {
    return err == 0 ? SKT_EV_CLOSED : stacks::IsTimeout(err) ? SKT_EV_TIMEDOUT : SKT_EV_RESET;
}

// Translates an endpoint event and posts it to the socket's current window. A failed connect
// arrives as Connected with an error and goes out as a loss event. The error number itself is not
// passed on, since the last argument is a constant 0.
bool Deliver(const Sock& s, Endpoint::Event e, int err) {
    WORD ev = 0;
    switch (e) {
    case Endpoint::Event::Data: ev = SKT_EV_DATA; break;
    case Endpoint::Event::Accept: ev = SKT_EV_PENDING; break;
    case Endpoint::Event::Connected: ev = err ? LossEvent(err) : SKT_EV_CONNECTED; break;
    case Endpoint::Event::Writable: ev = SKT_EV_ROOM; break;
    case Endpoint::Event::Lost: ev = LossEvent(err); break;
    }
    return stacks::PostEvent(s.window, s.message, static_cast<uint16_t>(s.handle), ev, 0);
}

// Room to send is announced only after a send that moved less than it was given.
constexpr unsigned kFirstArmed = Endpoint::kAll & ~Endpoint::kWrite;

// Puts an endpoint into the table; 0 when the table is full.
int16_t Adopt(std::unique_ptr<Endpoint> ep, HWND window, uint16_t message) {
    auto sock = std::make_unique<Sock>();
    // The raw pointer is taken before the unique_ptr moves into the table, because the handle and
    // the sink are set afterwards.
    Sock* s = sock.get();
    s->window = window;
    s->message = message;
    s->ep = std::move(ep);
    s->handle = static_cast<int16_t>(S().sockets.Add(std::move(sock)));
    if (!s->handle) return 0;
    // The sink holds the raw pointer rather than a copy, so a later change of window or message by
    // skt_bind applies to the next event.
    s->ep->SetSink([s](Endpoint::Event e, int err) { return Deliver(*s, e, err); }, false);
    // This mask comes down to the kWrite bit: kFirstArmed is kAll without it, and what kAll has
    // beyond kFirstArmed is kWrite again.
    s->ep->Disarm(Endpoint::kAll & ~kFirstArmed);
    return s->handle;
}

// Zero and negative handles are turned away before the cast, which would otherwise make 0xFFFF of
// -1. The pointer is good only until skt_close removes the handle.
Sock* Find(int16_t s) {
    auto* p = s > 0 ? S().sockets.Find(static_cast<uint16_t>(s)) : nullptr;
    return p ? p->get() : nullptr;
}

// A record given by the caller; 0 or the error.
int16_t ReadRecord(const SKTADDR* rec, int16_t length, Addr4& a) {
    // The length must cover the whole 16-byte record. The output address is written only after
    // both checks pass.
    if (!rec || length < static_cast<int16_t>(sizeof(SKTADDR))) return SKT_EFAULT;
    if (rec->family != SKT_AF_INET) return SKT_EAFNOSUPPORT;
    a.net = rec->address;
    a.port = rec->port;
    return 0;
}

// A null record means the caller does not want the address. Port and address are copied without
// swapping, as the port is a plain number and the address is already in network order.
void WriteRecord(const Addr4& a, SKTADDR* rec) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    rec->family = SKT_AF_INET;
    rec->port = a.port;
    rec->address = a.net;
}

// Trace text of a record whose address is in network order (or, host-order: in host order).
struct Rec {
    char text[40];
    explicit Rec(const SKTADDR* r, bool hostOrder = false) {
        if (!r)
            std::snprintf(text, sizeof text, "null");
        else
            std::snprintf(text, sizeof text, "{%d, %u, %s}", r->family, r->port,
                          stacks::AddrText(hostOrder ? stacks::HostToNet32(r->address)
                                                     : r->address)
                              .text);
    }
};

// Narrows an endpoint result. Byte counts are bounded by 16-bit lengths and error codes are small,
// so both fit.
int16_t Code(int r) {
    return static_cast<int16_t>(r);
}

// A receive's result: 0 for nothing yet, and the end of a stream as "not connected".
int16_t Received(const Sock& k, int r, int16_t length) {
    // The order matters: "would block" becomes 0 first, and only a genuine 0 on a stream then
    // counts as its end. A request for 0 bytes rightly yields 0, and so does an empty datagram,
    // which the caller cannot tell from "nothing yet".
    if (r == -stacks::kEWOULDBLOCK) return 0;
    if (r == 0 && length > 0 && k.ep->Stream()) return SKT_ENOTCONN;
    return Code(r);
}

// A send's result: 0 when nothing could move; room is announced when less moved than given.
int16_t Sent(const Sock& k, int r, int16_t length) {
    // If 400 of 1000 bytes move, the caller gets 400 and kWrite is armed, so SKT_EV_ROOM can
    // follow. A blocked send counts as 0 moved and arms it too, while real errors stay negative
    // and arm nothing.
    if (r == -stacks::kEWOULDBLOCK) r = 0;
    if (r >= 0 && r < length) k.ep->Arm(Endpoint::kWrite);
    return Code(r);
}

} // namespace

// Starts nothing itself: it answers with the configured result, and no other entry point checks
// that it was called.
int16_t skt_setup() {
    State& st = S();
    int16_t r = st.settings.setupResult;
    if (st.trace.On()) st.trace.Line("skt_setup() = %d", r);
    return r;
}

// No line is dialled; the result is the configured one.
int16_t skt_slip_dialup(int16_t a, int16_t b, int16_t c) {
    State& st = S();
    int16_t r = st.settings.dialupResult;
    if (st.trace.On()) st.trace.Line("skt_slip_dialup(%d, %d, %d) = %d", a, b, c, r);
    return r;
}

// Answers from the settings like the dialup call, and leaves open sockets alone.
int16_t skt_slip_hangup(int16_t a, int16_t b, int16_t c) {
    State& st = S();
    int16_t r = st.settings.hangupResult;
    if (st.trace.On()) st.trace.Line("skt_slip_hangup(%d, %d, %d) = %d", a, b, c, r);
    return r;
}

uint32_t skt_convert(const char* text) {
    State& st = S();
    uint32_t a = SKT_ADDR_NONE;
    // Setting the value again makes the failure result independent of anything a failed parse left
    // in it.
    if (!stacks::ParseDotted(text, &a)) a = SKT_ADDR_NONE;
    if (st.trace.On()) st.trace.Line("skt_convert(\"%s\") = 0x%08X", text ? text : "(null)", a);
    return a;
}

int16_t skt_socket(int16_t family, int16_t type, int16_t protocol) {
    State& st = S();
    int16_t r;
    if (family != SKT_AF_INET) {
        r = SKT_EAFNOSUPPORT;
    } else if (type != SKT_STREAM && type != SKT_DATAGRAM) {
        r = SKT_ESOCKTNOSUPPORT;
    } else if (protocol != 0 && protocol != (type == SKT_STREAM ? SKT_PROTO_TCP : SKT_PROTO_UDP)) {
        // Protocol 0 takes the type's own protocol. Any other must match it: SKT_STREAM with 17
        // (UDP) ends here.
        r = SKT_EPROTONOSUPPORT;
    } else {
        std::unique_ptr<Endpoint> ep;
        r = Code(Endpoint::Create(type == SKT_STREAM, ep));
        // Zero is success from Create but failure from Adopt, hence the two opposite tests. The
        // new socket has no window until skt_bind.
        if (r == 0 && (r = Adopt(std::move(ep), 0, 0)) == 0) r = SKT_EMFILE;
    }
    if (st.trace.On()) st.trace.Line("skt_socket(%d, %d, %d) = %d", family, type, protocol, r);
    return r;
}

int16_t skt_setopt(int16_t s, int16_t option, uintptr_t value) {
    State& st = S();
    int16_t r = 0;
    bool known = option == SKT_OPT_KEEPALIVE || option == SKT_OPT_BLOCKHOOK ||
                 option == SKT_OPT_NOTIFY || option == SKT_OPT_LINGER;
    // The handle is judged before the option, so a bad handle gives SKT_ENOTSOCK whatever the
    // option. SKT_STACK takes only the blocking hook, while a real socket takes all four options.
    // The value is not stored.
    if (s != SKT_STACK && !Find(s))
        r = SKT_ENOTSOCK;
    else if (!known || (s == SKT_STACK && option != SKT_OPT_BLOCKHOOK))
        r = SKT_EINVAL;
    else if (option == SKT_OPT_LINGER && !value)
        r = SKT_EFAULT;
    // The linger words are read through the caller's pointer only here, so that read happens only
    // while tracing. memcpy spares the pointer any alignment requirement.
    if (st.trace.On()) {
        char v[32];
        if (option == SKT_OPT_LINGER && value) {
            uint16_t w[2];
            std::memcpy(w, reinterpret_cast<const void*>(value), sizeof w);
            std::snprintf(v, sizeof v, "{%u, %u}", w[0], w[1]);
        } else if (option == SKT_OPT_BLOCKHOOK) {
            std::snprintf(v, sizeof v, "%s", value ? "proc" : "null");
        } else {
            std::snprintf(v, sizeof v, "%lu", static_cast<unsigned long>(value));
        }
        st.trace.Line("skt_setopt(%d, %d, %s) = %d", s, option, v, r);
    }
    return r;
}

int16_t skt_peek(int16_t s, char* buffer, int16_t length, SKTADDR* from) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        Addr4 a;
        // A null buffer is accepted for a length of 0, as in the other transfer calls.
        if (!buffer && length > 0) {
            r = SKT_EFAULT;
        } else {
            // The loop runs only for datagram sockets with a positive length. On a stream, 0 marks
            // the end, and with length 0 it says nothing about the datagram, so neither may drop
            // anything.
            int n;
            // An empty datagram would hide the ones behind it from every peek: it is dropped.
            while ((n = k->ep->Receive(buffer, length, true, &a)) == 0 && !k->ep->Stream() &&
                   length > 0)
                k->ep->Receive(buffer, 0, false, nullptr);
            // The sender's record is filled in only when bytes were copied; otherwise it keeps the
            // caller's contents.
            if ((r = Received(*k, n, length)) > 0) WriteRecord(a, from);
        }
    }
    if (st.trace.On()) st.trace.Line("skt_peek(%d, buf, %d, rec) = %d", s, length, r);
    return r;
}

int16_t skt_bind(int16_t s, const SKTADDR* name, int16_t length, HWND window, uint16_t message) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        // The window, message and event selection take effect before the address is checked. A
        // call that then fails, for instance with SKT_EINVAL on a socket already bound, has still
        // redirected the events.
        k->window = window;
        k->message = message;
        k->ep->Select(Endpoint::kAll);
        Addr4 a;
        if ((r = ReadRecord(name, length, a)) == 0)
            r = k->ep->Bound() ? SKT_EINVAL : Code(k->ep->Bind(a));
    }
    if (st.trace.On())
        st.trace.Line("skt_bind(%d, %s, %d, 0x%04X, 0x%04X) = %d", s, Rec(name).text, length,
                      window, message, r);
    return r;
}

int16_t skt_listen(int16_t s, int16_t backlog) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    // The backlog is clamped to 0..5: 20 becomes 5 and -1 becomes 0. The trace shows the number
    // the caller gave.
    if (Sock* k = Find(s)) r = Code(k->ep->Listen(backlog < 0 ? 0 : backlog > 5 ? 5 : backlog));
    if (st.trace.On()) st.trace.Line("skt_listen(%d, %d) = %d", s, backlog, r);
    return r;
}

int16_t skt_accept(int16_t s, SKTADDR* peer, int16_t* length) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    // Saved for the trace because success overwrites *length; -1 stands for a null pointer.
    int16_t given = length ? *length : -1;
    if (Sock* k = Find(s)) {
        std::unique_ptr<Endpoint> ep;
        Addr4 a;
        // Checked before Accept, so a record that is too small does not cost a waiting connection.
        if (peer && (!length || *length < static_cast<int16_t>(sizeof(SKTADDR)))) {
            r = SKT_EFAULT;
        } else if ((r = Code(k->ep->Accept(ep, &a))) == 0) {
            // The new socket inherits the listener's window and message, so its events are posted
            // without a skt_bind of its own.
            if ((r = Adopt(std::move(ep), k->window, k->message)) == 0) {
                r = SKT_EMFILE;
            } else {
                WriteRecord(a, peer);
                if (length) *length = sizeof(SKTADDR);
            }
        }
    }
    // The peer record is formatted only on success, since otherwise this call has written nothing
    // to it.
    if (st.trace.On())
        st.trace.Line("skt_accept(%d, %s, &%d) = %d", s, r > 0 ? Rec(peer).text : "rec", given, r);
    return r;
}

int16_t skt_connect(int16_t s, const SKTADDR* name, int16_t length) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    Addr4 a;
    // With no such handle the && stops early and r keeps SKT_ENOTSOCK; otherwise r takes the
    // record check's result.
    if (Sock* k = Find(s); k && (r = ReadRecord(name, length, a)) == 0) {
        int e = k->ep->Connect(a);
        // A connect under way counts as success, so 0 does not mean connected. The outcome comes
        // later as SKT_EV_CONNECTED or one of the loss events.
        r = e == -stacks::kEINPROGRESS ? 0 : Code(e);
    }
    if (st.trace.On())
        st.trace.Line("skt_connect(%d, %s, %d) = %d", s, Rec(name).text, length, r);
    return r;
}

int16_t skt_send(int16_t s, const char* buffer, int16_t length) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        // The configured sendCap goes along with each stream or datagram send made here; what Sent
        // sees is the count that really moved.
        r = !buffer && length > 0 ? SKT_EFAULT
                                  : Sent(*k, k->ep->Send(buffer, length, st.settings.sendCap), length);
    }
    if (st.trace.On()) st.trace.Line("skt_send(%d, buf, %d) = %d", s, length, r);
    return r;
}

int16_t skt_sendto(int16_t s, const char* buffer, int16_t length, const SKTADDR* to) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    Addr4 a;
    // The record's size is taken as given because this call has no length argument for it.
    if (Sock* k = Find(s); k && (r = ReadRecord(to, sizeof(SKTADDR), a)) == 0) {
        if (!buffer && length > 0)
            r = SKT_EFAULT;
        else
            r = Sent(*k,
                     k->ep->Stream() ? k->ep->Send(buffer, length, st.settings.sendCap)
                                     : k->ep->SendTo(buffer, length, a),
                     length);
    }
    if (st.trace.On())
        st.trace.Line("skt_sendto(%d, buf, %d, %s) = %d", s, length, Rec(to).text, r);
    return r;
}

int16_t skt_recv(int16_t s, char* buffer, int16_t length) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        // Received turns "nothing yet" into 0 and the peer's close into SKT_ENOTCONN, so a caller
        // can poll until the negative result.
        r = !buffer && length > 0
                ? SKT_EFAULT
                : Received(*k, k->ep->Receive(buffer, length, false, nullptr), length);
    }
    if (st.trace.On()) st.trace.Line("skt_recv(%d, buf, %d) = %d", s, length, r);
    return r;
}

int16_t skt_recvfrom(int16_t s, char* buffer, int16_t length, SKTADDR* from) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        Addr4 a;
        if (!buffer && length > 0) {
            r = SKT_EFAULT;
        } else {
            // The raw count is kept apart from r, because Received turns "would block" into 0 and
            // r could then no longer tell it from an empty datagram.
            int n = k->ep->Receive(buffer, length, false, &a);
            r = Received(*k, n, length);
            // The sender is also reported with SKT_EMSGSIZE, so the caller still learns whose
            // datagram did not fit.
            if (n >= 0 || n == -stacks::kEMSGSIZE) WriteRecord(a, from);
        }
    }
    if (st.trace.On())
        st.trace.Line("skt_recvfrom(%d, buf, %d, %s) = %d", s, length, r >= 0 ? Rec(from).text : "rec",
                      r);
    return r;
}

int16_t skt_close(int16_t s) {
    State& st = S();
    // Removing the entry destroys the Sock, and with it the endpoint and the sink that points back
    // to the Sock. The comma expression then yields 0.
    int16_t r = Find(s) ? (st.sockets.Remove(static_cast<uint16_t>(s)), 0) : SKT_ENOTSOCK;
    if (st.trace.On()) st.trace.Line("skt_close(%d) = %d", s, r);
    return r;
}

int16_t skt_getname(int16_t s, SKTADDR* name) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        Addr4 a;
        if (!name) {
            r = SKT_EFAULT;
        } else if ((r = Code(k->ep->LocalName(&a))) == 0) {
            // The interface address: a socket bound to any address answers the host's.
            if (a.net == 0) a.net = st.settings.hostAddress;
            WriteRecord(a, name);
            name->address = stacks::NetToHost32(a.net);
        }
    }
    if (st.trace.On())
        st.trace.Line("skt_getname(%d, %s) = %d", s, r == 0 ? Rec(name, true).text : "rec", r);
    return r;
}

// Touches no state and leaves no trace line. On a little-endian host 0x7F000001 becomes
// 0x0100007F, which lies in memory as 127, 0, 0, 1.
uint32_t skt_htonl(uint32_t value) {
    return stacks::HostToNet32(value);
}

int16_t skt_select(int16_t s, int16_t what, uint32_t* timeout) {
    State& st = S();
    int16_t r = SKT_ENOTSOCK;
    if (Sock* k = Find(s)) {
        // Any other request becomes SKT_EINVAL through the same path as endpoint errors.
        int n = what == SKT_SELECT_WRITE  ? k->ep->Room()
                : what == SKT_SELECT_READ ? k->ep->Pending()
                                          : -stacks::kEINVAL;
        if (n == 0) {
            // A caller that finds no room is told by SKT_EV_ROOM when there is some, just as after
            // a short send.
            if (what == SKT_SELECT_WRITE) k->ep->Arm(Endpoint::kWrite);
            r = SKT_ETIMEDOUT;
        } else {
            // Without the limit, 40000 bytes would narrow to -25536 and look like an error.
            // Negative results pass through unchanged.
            r = Code(n > SKT_SELECT_MAX ? SKT_SELECT_MAX : n);
        }
    }
    if (st.trace.On())
        st.trace.Line("skt_select(%d, %d, &%u) = %d", s, what, timeout ? *timeout : 0, r);
    return r;
}

// Every entry point has exactly the type callers look it up as.
static_assert(std::is_same_v<decltype(&skt_setup), PFN_skt_setup>);
// Callers use an untyped address from GetProcAddress, so a signature that drifted from its PFN_
// type would not be caught where it is called. A new entry point needs its own line here.
static_assert(std::is_same_v<decltype(&skt_slip_dialup), PFN_skt_slip_dialup>);
static_assert(std::is_same_v<decltype(&skt_slip_hangup), PFN_skt_slip_hangup>);
static_assert(std::is_same_v<decltype(&skt_convert), PFN_skt_convert>);
static_assert(std::is_same_v<decltype(&skt_socket), PFN_skt_socket>);
static_assert(std::is_same_v<decltype(&skt_setopt), PFN_skt_setopt>);
static_assert(std::is_same_v<decltype(&skt_peek), PFN_skt_peek>);
static_assert(std::is_same_v<decltype(&skt_bind), PFN_skt_bind>);
static_assert(std::is_same_v<decltype(&skt_listen), PFN_skt_listen>);
static_assert(std::is_same_v<decltype(&skt_accept), PFN_skt_accept>);
static_assert(std::is_same_v<decltype(&skt_connect), PFN_skt_connect>);
static_assert(std::is_same_v<decltype(&skt_send), PFN_skt_send>);
static_assert(std::is_same_v<decltype(&skt_sendto), PFN_skt_sendto>);
static_assert(std::is_same_v<decltype(&skt_recv), PFN_skt_recv>);
static_assert(std::is_same_v<decltype(&skt_recvfrom), PFN_skt_recvfrom>);
static_assert(std::is_same_v<decltype(&skt_close), PFN_skt_close>);
static_assert(std::is_same_v<decltype(&skt_getname), PFN_skt_getname>);
static_assert(std::is_same_v<decltype(&skt_htonl), PFN_skt_htonl>);
static_assert(std::is_same_v<decltype(&skt_select), PFN_skt_select>);

} // namespace sktdll
