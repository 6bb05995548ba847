/*
 * Runs non-blocking IPv4 sockets under the message loop and turns their readiness into one-shot
 * events. The loop calls OnReady, which advances the connection state and passes what it learned
 * to Report, the gate to the owner's sink. Accept and Receive arm their kinds again, and Update
 * then works out what the loop should watch for. The end of a stream is remembered together with
 * its error, so that later calls can still answer with it.
 */
#include "endpoint.h"

#include "win16/user.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stacks {

// Several host errors share one result. EPIPE counts as a reset, so a send on a broken connection
// looks like any other loss. EWOULDBLOCK needs no case, as on Linux it has the same value as
// EAGAIN.
int BsdError(int e) {
    switch (e) {
    case EINTR: return kEINTR;
    case EBADF: return kEBADF;
    case EACCES:
    case EPERM: return kEACCES;
    case EFAULT: return kEFAULT;
    case EINVAL: return kEINVAL;
    case EMFILE:
    case ENFILE: return kEMFILE;
    case EAGAIN: return kEWOULDBLOCK;
    case EINPROGRESS: return kEINPROGRESS;
    case EALREADY: return kEALREADY;
    case ENOTSOCK: return kENOTSOCK;
    case EDESTADDRREQ: return kEDESTADDRREQ;
    case EMSGSIZE: return kEMSGSIZE;
    case EPROTOTYPE: return kEPROTOTYPE;
    case ENOPROTOOPT: return kENOPROTOOPT;
    case EPROTONOSUPPORT: return kEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return kESOCKTNOSUPPORT;
    case EOPNOTSUPP: return kEOPNOTSUPP;
    case EAFNOSUPPORT: return kEAFNOSUPPORT;
    case EADDRINUSE: return kEADDRINUSE;
    case EADDRNOTAVAIL: return kEADDRNOTAVAIL;
    case ENETDOWN: return kENETDOWN;
    case ENETUNREACH: return kENETUNREACH;
    case ENETRESET: return kENETRESET;
    case ECONNABORTED: return kECONNABORTED;
    case ECONNRESET:
    case EPIPE: return kECONNRESET;
    case ENOBUFS:
    case ENOMEM: return kENOBUFS;
    case EISCONN: return kEISCONN;
    case ENOTCONN: return kENOTCONN;
    case ESHUTDOWN: return kESHUTDOWN;
    case ETIMEDOUT: return kETIMEDOUT;
    case ECONNREFUSED: return kECONNREFUSED;
    case EHOSTDOWN: return kEHOSTDOWN;
    case EHOSTUNREACH: return kEHOSTUNREACH;
    default: return kENETDOWN;
    }
}

bool IsTimeout(int bsd) {
    return bsd == kETIMEDOUT || bsd == kEHOSTUNREACH || bsd == kENETUNREACH || bsd == kEHOSTDOWN;
}

// Lays the bytes out by shifting, so 0x1234 lies in memory as 12 34 on any host.
uint16_t HostToNet16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    uint16_t r;
    std::memcpy(&r, b, 2);
    return r;
}

uint16_t NetToHost16(uint16_t v) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t HostToNet32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    uint32_t r;
    std::memcpy(&r, b, 4);
    return r;
}

uint32_t NetToHost32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

bool ParseDotted(const char* text, uint32_t* net) {
    if (!text) return false;
    uint8_t b[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return false;
        unsigned v = 0;
        int digits = 0;
        // Stops after four digits, which keeps v from overflowing and still lets the check below
        // see that there were too many. Leading zeros do not mean octal: "010" is ten.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        b[i] = static_cast<uint8_t>(v);
    }
    if (*p) return false;
    // Written only once the whole text has passed, so on failure the caller's value stays as it
    // was; ReadStackSettings relies on this for its default.
    std::memcpy(net, b, 4);
    return true;
}

std::string HostName() {
    // The last byte is never offered to gethostname, so the name ends in a zero even when it is
    // cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) < 0 || !name[0]) return "localhost";
    return name;
}

bool PostEvent(HWND window, uint16_t message, uint16_t handle, uint16_t event, uint16_t error) {
    // No window means there is nobody to tell, which counts as delivered so that the event is not
    // tried again.
    if (!window) return true;
    if (PostMessage(window, message, handle, MAKELPARAM(event, error))) return true;
    return !IsWindow(window);
}

LoopFirst::LoopFirst() {
    Win16MessageReady();
}

namespace {

sockaddr_in ToHost(const Addr4& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = a.net;
    return sa;
}

Addr4 FromHost(const sockaddr_in& sa) {
    return Addr4{sa.sin_addr.s_addr, ntohs(sa.sin_port)};
}

// Reads errno as the failed call left it, so it belongs directly after that call.
int Failed() {
    return -BsdError(errno);
}

// Gives the host's errno, not a BSD number. Reading SO_ERROR also clears it, so a second call does
// not see the same error.
int SocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    return err;
}

} // namespace

int Endpoint::Create(bool stream, std::unique_ptr<Endpoint>& out) {
    int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      0);
    if (fd < 0) return Failed();
    if (stream) {
        // A port whose last connection waits out its close can be bound again at once; a port
        // in use is still refused.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    out.reset(new Endpoint(fd, stream, stream ? State::Fresh : State::Datagram));
    if (!stream) out->Watch();
    return 0;
}

Endpoint::Endpoint(int fd, bool stream, State state) : fd_(fd), stream_(stream), state_(state) {}

Endpoint::~Endpoint() {
    // The watch goes before the descriptor is closed, because the system may give the same number
    // to the next socket opened.
    watch_.Reset();
    ::close(fd_);
}

void Endpoint::SetSink(Sink sink, bool dataAtEnd) {
    sink_ = std::move(sink);
    dataAtEnd_ = dataAtEnd;
}

void Endpoint::Select(unsigned kinds) {
    selected_ = kinds & kAll;
    Update();
}

void Endpoint::Arm(unsigned kinds) {
    // Without a change there is nothing to update, and CheckNow below is not run again for kinds
    // that are still waiting.
    if ((armed_ & kinds) == kinds) return;
    armed_ |= kinds;
    Update();
    // A watch that ended with its connection learns nothing more from the loop.
    if (!watch_.Active() && state_ != State::Fresh && (kinds & selected_)) CheckNow();
}

// A fresh stream socket polls as hung up, so it is watched only once it listens or connects.
void Endpoint::Watch() {
    // Starts with no interest; Update then asks for what the current state and the wanted kinds
    // need.
    watch_.Watch(fd_, 0, [this](unsigned events) { OnReady(events); });
    Update();
}

void Endpoint::Update() {
    if (!watch_.Active()) return;
    unsigned want = armed_ & selected_;
    unsigned interest = 0;
    switch (state_) {
    case State::Fresh: break;
    case State::Listening:
        if (want & kAccept) interest |= WATCH_READ;
        break;
    case State::Datagram:
        if (want & kData) interest |= WATCH_READ;
        if (want & kWrite) interest |= WATCH_WRITE;
        break;
    case State::Connecting:
        // A socket turns writable when its connect finishes, well or badly. kWrite alone must wait
        // for that too, since Writable can only follow the change to Connected.
        if (want & (kConnect | kWrite)) interest |= WATCH_WRITE;
        break;
    case State::Connected:
        // While reported data is not taken, only a reset (always reported by the loop) can
        // be learned: asking for more would report the same data again and again.
        if (!ended_ && ((want & kData) || ((want & kClose) && !dataPending_)))
            interest |= WATCH_READ;
        if (want & kWrite) interest |= WATCH_WRITE;
        break;
    }
    if (watch_.Interest() != interest) watch_.SetInterest(interest);
}

// Asks the host without waiting and feeds the answer to OnReady, as the loop would. Hang-up and
// error come back from poll without being asked for.
void Endpoint::CheckNow() {
    if (state_ == State::Fresh) return;
    pollfd p{fd_, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    unsigned events = 0;
    if (p.revents & POLLIN) events |= WATCH_READ;
    if (p.revents & POLLOUT) events |= WATCH_WRITE;
    if (p.revents & POLLHUP) events |= WATCH_HANGUP;
    if (p.revents & POLLERR) events |= WATCH_ERROR;
    OnReady(events);
}

void Endpoint::Report(unsigned kind, Event e, int err) {
    if (!(armed_ & selected_ & kind)) return;
    // Disarmed before the sink runs, because the sink may call Receive or Accept, which arm the
    // kind again; clearing it afterwards would undo that. A sink that returns false gets the event
    // again later.
    armed_ &= ~kind;
    if (sink_ && !sink_(e, err)) armed_ |= kind;
}

void Endpoint::EndStream(int err) {
    // Both fields are set before anything is reported, so a sink that calls back into the endpoint
    // already sees the end and does not start it a second time.
    ended_ = true;
    lostError_ = err;
    if (dataAtEnd_) Report(kData, Event::Data, 0);
    Report(kClose, Event::Lost, err);
}

void Endpoint::OnReady(unsigned events) {
    const unsigned trouble = WATCH_HANGUP | WATCH_ERROR | WATCH_INVALID;
    switch (state_) {
    case State::Fresh: break;
    case State::Listening:
        if (events & WATCH_READ) Report(kAccept, Event::Accept, 0);
        break;
    case State::Datagram:
        if (events & WATCH_ERROR) SocketError(fd_); // a datagram's error is taken and forgotten
        if (events & WATCH_READ) Report(kData, Event::Data, 0);
        if (events & WATCH_WRITE) Report(kWrite, Event::Writable, 0);
        // A datagram socket goes on after an error, so a watch that has ended is started again,
        // unless the descriptor itself was invalid.
        if (!watch_.Active() && !(events & WATCH_INVALID)) Watch();
        break;
    case State::Connecting:
        if (!(events & (WATCH_WRITE | trouble))) break;
        if (int err = SocketError(fd_)) {
            // A failed connect is kept as a connection that ended at once, so later calls give its
            // error. When the peer refuses, lostError_ becomes 61, the sink gets Connected with
            // 61, and Room returns -61.
            state_ = State::Connected;
            ended_ = true;
            lostError_ = BsdError(err);
            Report(kConnect, Event::Connected, lostError_);
            break;
        }
        state_ = State::Connected;
        bound_ = true;
        Report(kConnect, Event::Connected, 0);
        if (events & WATCH_WRITE) Report(kWrite, Event::Writable, 0);
        break;
    case State::Connected:
        if (!ended_ && (events & (WATCH_READ | trouble))) {
            char c;
            // Readable can mean data, an orderly end or a loss. Peeking at one byte tells them
            // apart and leaves the data for Receive; EAGAIN and EINTR mean that nothing is known
            // yet.
            ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                dataPending_ = true;
                Report(kData, Event::Data, 0);
            } else if (n == 0) {
                EndStream(0);
            } else if (errno != EAGAIN && errno != EINTR) {
                EndStream(BsdError(errno));
            }
        }
        // After an orderly end by the peer this side may still send, so only a loss silences
        // Writable.
        if ((events & WATCH_WRITE) && !lostError_) Report(kWrite, Event::Writable, 0);
        break;
    }
    Update();
}

int Endpoint::Bind(const Addr4& a) {
    sockaddr_in sa = ToHost(a);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return Failed();
    bound_ = true;
    return 0;
}

int Endpoint::Listen(int backlog) {
    if (!stream_) return -kEOPNOTSUPP;
    if (state_ != State::Fresh && state_ != State::Listening) return -kEISCONN;
    // As the stacks of the time did, the queue holds 1 to 5 connections whatever is asked.
    if (::listen(fd_, backlog < 1 ? 1 : backlog > 5 ? 5 : backlog) < 0) return Failed();
    bound_ = true;
    // A repeated listen changes only the backlog; the watch is already running.
    if (state_ != State::Listening) {
        state_ = State::Listening;
        Watch();
    }
    return 0;
}

int Endpoint::Accept(std::unique_ptr<Endpoint>& out, Addr4* peer) {
    if (state_ != State::Listening) return -kEINVAL;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    Arm(kAccept);
    if (fd < 0) return Failed();
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (peer) *peer = FromHost(sa);
    out.reset(new Endpoint(fd, true, State::Connected));
    out->bound_ = true;
    // Only the selection is taken over; the armed kinds start as kAll. Until the owner sets a
    // sink, Report disarms a selected event without telling anyone, so the sink has to be set
    // before the loop runs again.
    out->selected_ = selected_;
    out->Watch();
    return 0;
}

int Endpoint::Connect(const Addr4& a) {
    if (a.net == 0) return -kEADDRNOTAVAIL; // the host would take 0.0.0.0 for itself
    if (state_ == State::Listening) return -kEINVAL;
    if (state_ == State::Connecting) return -kEALREADY;
    if (state_ == State::Connected && stream_) return -kEISCONN;
    sockaddr_in sa = ToHost(a);
    int r = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r < 0 && errno != EINPROGRESS) return Failed();
    bound_ = true;
    // On a datagram socket connect merely fixes the peer; the state stays Datagram and no
    // Connected event follows.
    if (!stream_) return 0;
    state_ = State::Connecting;
    // Armed here in case an earlier report disarmed it. Even a connect that succeeds at once
    // passes through Connecting, so the event comes from OnReady in both cases.
    armed_ |= kConnect;
    Watch();
    return r < 0 ? -kEINPROGRESS : 0;
}

int Endpoint::Send(const void* data, int length, int cap) {
    if (length < 0) return -kEINVAL;
    if (state_ == State::Fresh || state_ == State::Listening) return -kENOTCONN;
    // Only a stream may be cut, as its caller can send the rest: with 5000 bytes and a cap of 1024
    // the result is 1024. A shortened datagram would lose its tail.
    if (cap > 0 && length > cap && stream_) length = cap;
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; the signal raised otherwise
    // would end the process by default.
    ssize_t n = ::send(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return Failed();
    return static_cast<int>(n);
}

int Endpoint::SendTo(const void* data, int length, const Addr4& to) {
    if (length < 0) return -kEINVAL;
    if (to.net == 0) return -kEADDRNOTAVAIL;
    sockaddr_in sa = ToHost(to);
    ssize_t n = ::sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0) return Failed();
    return static_cast<int>(n);
}

int Endpoint::Receive(void* data, int length, bool peek, Addr4* from) {
    if (length < 0) return -kEINVAL;
    if (state_ == State::Fresh || state_ == State::Listening) return -kENOTCONN;
    if (state_ == State::Connecting) return -kEWOULDBLOCK;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // For a datagram MSG_TRUNC makes the result its full length even when the buffer is smaller,
    // which the size check below needs. On a TCP stream the same flag would throw the data away.
    int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0) | (stream_ ? 0 : MSG_TRUNC);
    ssize_t n = ::recvfrom(fd_, data, static_cast<size_t>(length), flags,
                           reinterpret_cast<sockaddr*>(&sa), &len);
    // Saved now, because EndStream and Arm can run the sink, and that may change errno.
    int err = n < 0 ? errno : 0;
    if (n < 0 && stream_ && err != EAGAIN && err != EINTR && !ended_) EndStream(BsdError(err));
    if (!peek) {
        dataPending_ = false;
        // The end of a stream does not arm kData, or the same end would be reported over and over.
        // An empty datagram is no end and does arm it.
        if (n != 0 || length == 0 || !stream_) Arm(kData);
    }
    if (n < 0) return -BsdError(err);
    if (from) {
        // A stream's recvfrom does not fill in the sender, so the peer is asked for separately.
        if (stream_) {
            len = sizeof sa;
            ::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        }
        *from = FromHost(sa);
    }
    // With a buffer of 512 bytes and a datagram of 600, a receive gives -40 and the datagram is
    // gone, while a peek gives 512.
    if (!stream_ && n > length) {
        if (!peek) return -kEMSGSIZE;
        n = length; // a peek only looks
    }
    if (n == 0 && length > 0 && stream_) {
        // The end: what the loop learned about it holds for every later receive.
        if (!ended_) EndStream(0);
        if (lostError_) return -lostError_;
    }
    return static_cast<int>(n);
}

int Endpoint::Pending() {
    int n = 0;
    // On a datagram socket Linux gives the size of the next datagram, not the sum of those
    // waiting.
    if (::ioctl(fd_, FIONREAD, &n) < 0) return Failed();
    return n;
}

int Endpoint::Room() {
    if (state_ == State::Fresh || state_ == State::Listening) return -kENOTCONN;
    if (ended_ && lostError_) return -lostError_;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & POLLERR) {
        int err = SocketError(fd_);
        // An error state whose cause was already read elsewhere leaves 0 here and is taken as a
        // reset.
        return -(err ? BsdError(err) : kECONNRESET);
    }
    if (p.revents & POLLHUP) return -kENOTCONN;
    if (!(p.revents & POLLOUT)) return 0;
    int size = 0, queued = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, &len) < 0) return Failed();
    if (stream_ && ::ioctl(fd_, SIOCOUTQ, &queued) < 0) return Failed();
    // Buffer size less the bytes still queued: 80000 with 30000 queued leaves 50000. Poll has
    // already said that there is room, so a full count gives 1, as 0 would mean none. For
    // datagrams queued stays 0.
    return size > queued ? size - queued : 1;
}

int Endpoint::LocalName(Addr4* a) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return Failed();
    *a = FromHost(sa);
    return 0;
}

} // namespace stacks
