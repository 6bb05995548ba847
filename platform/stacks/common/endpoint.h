// The core both stacks share: a non-blocking BSD socket watched by the message loop, which
// reports readiness as events to its owner, one event per kind until the kind is armed again.
// Results are >= 0 on success and the negative classic BSD error number on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win16/loop.h"

namespace stacks {

// Classic BSD error numbers: Windows Sockets reports 10000 + n, the second stack -n.
enum : int {
    kEINTR = 4, kEBADF = 9, kEACCES = 13, kEFAULT = 14, kEINVAL = 22, kEMFILE = 24,
    kEWOULDBLOCK = 35, kEINPROGRESS = 36, kEALREADY = 37, kENOTSOCK = 38, kEDESTADDRREQ = 39,
    kEMSGSIZE = 40, kEPROTOTYPE = 41, kENOPROTOOPT = 42, kEPROTONOSUPPORT = 43,
    kESOCKTNOSUPPORT = 44, kEOPNOTSUPP = 45, kEAFNOSUPPORT = 47, kEADDRINUSE = 48,
    kEADDRNOTAVAIL = 49, kENETDOWN = 50, kENETUNREACH = 51, kENETRESET = 52, kECONNABORTED = 53,
    kECONNRESET = 54, kENOBUFS = 55, kEISCONN = 56, kENOTCONN = 57, kESHUTDOWN = 58,
    kETIMEDOUT = 60, kECONNREFUSED = 61, kEHOSTDOWN = 64, kEHOSTUNREACH = 65
};
// The host's errno as a BSD error number; one without a counterpart is kENETDOWN.
int BsdError(int hostErrno);
// True for the errors that mean "timed out or unreachable" rather than "reset".
bool IsTimeout(int bsd);

// Byte order, independent of the host's.
uint16_t HostToNet16(uint16_t v);
uint16_t NetToHost16(uint16_t v);
uint32_t HostToNet32(uint32_t v);
uint32_t NetToHost32(uint32_t v);

// "a.b.c.d" (four decimal numbers 0-255) as the address in network order; false otherwise.
bool ParseDotted(const char* text, uint32_t* net);

// The host's name (for gethostname).
std::string HostName();

// Posts a stack event (wParam the handle, lParam event and error). False only when the window
// lives but its queue is full, so that the event is tried again; an event for a window that is
// gone is dropped.
bool PostEvent(HWND window, uint16_t message, uint16_t handle, uint16_t event, uint16_t error);

// First base of a stack's state: makes the loop's own tables exist before the state, so that
// they are still there when the state (and its watches) go at exit.
struct LoopFirst {
    LoopFirst();
};

struct Addr4 {
    uint32_t net = 0;  // network order as it lies in memory
    uint16_t port = 0; // plain number
};

class Endpoint {
public:
    // Kinds of event; an event is reported when its kind is both selected and armed, and
    // reporting disarms it.
    enum : unsigned { kData = 1, kAccept = 2, kConnect = 4, kWrite = 8, kClose = 16, kAll = 31 };
    enum class Event { Data, Accept, Connected, Writable, Lost };
    // err: 0, or the BSD error of a failed connect (Connected) or of a lost connection (Lost;
    // 0 = the peer ended the stream in order).
    // Returns false when the event could not be delivered yet; it is tried again later.
    using Sink = std::function<bool(Event, int err)>;

    // A new socket (stream or datagram), or the negative error.
    static int Create(bool stream, std::unique_ptr<Endpoint>& out);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // dataAtEnd: report the end of a stream (or its loss) as Data too.
    void SetSink(Sink sink, bool dataAtEnd);
    void Select(unsigned kinds);
    unsigned Selected() const { return selected_; }
    void Arm(unsigned kinds);
    void Disarm(unsigned kinds) { armed_ &= ~kinds; Update(); }
    // Reports at once what already holds among the selected, armed kinds.
    void CheckNow();

    bool Stream() const { return stream_; }
    bool Listening() const { return state_ == State::Listening; }
    bool Bound() const { return bound_; }

    int Bind(const Addr4& a);
    int Listen(int backlog);
    // The accepted connection, selected and armed like this listener; arms kAccept again.
    int Accept(std::unique_ptr<Endpoint>& out, Addr4* peer);
    // 0 connected at once, -kEINPROGRESS under way (Connected follows), or the error.
    int Connect(const Addr4& a);
    // Bytes taken (at most cap when cap > 0), or the error (-kEWOULDBLOCK: no room).
    int Send(const void* data, int length, int cap);
    int SendTo(const void* data, int length, const Addr4& to);
    // Bytes received; 0 at the end of a stream (for length > 0); -kEMSGSIZE for a datagram
    // longer than length (it is dropped; a peek gives length); -kEWOULDBLOCK when nothing
    // waits. from may be null.
    // A receive that is not a peek arms kData again.
    int Receive(void* data, int length, bool peek, Addr4* from);
    // Bytes waiting, or the error.
    int Pending();
    // Bytes that can be sent now (0 none), or the error of a lost connection.
    int Room();
    int LocalName(Addr4* a);

private:
    enum class State { Fresh, Datagram, Listening, Connecting, Connected };
    Endpoint(int fd, bool stream, State state);
    void Watch();
    void Update();
    void OnReady(unsigned events);
    void Report(unsigned kind, Event e, int err);
    void EndStream(int err);

    int fd_;
    bool stream_;
    State state_;
    bool bound_ = false;
    bool ended_ = false;       // the stream has ended or was lost
    bool dataPending_ = false; // Data was reported and nothing was received since
    bool dataAtEnd_ = false;
    int lostError_ = 0;        // why the stream was lost, for receives after it
    unsigned selected_ = 0;
    unsigned armed_ = kAll;
    Sink sink_;
    Win16FdWatch watch_;
};

} // namespace stacks
