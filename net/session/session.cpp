// The session protocol's tasks.
#include "net/session/session.h"

#include <cstring>

#include "core/error/yerror.h"
#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "framework/inifile.h"
#include "net/circuit/appcircuit.h"
#include "net/circuit/circuit.h"
#include "net/css/css.h"
#include "net/socket/status.h"
#include "stacks/skt.h"
#include "stacks/winsock.h"
#include "win16/kernel.h"

DEFINE_CLASS_IDENTITY(ySessionManager, yCircuitTask)
DEFINE_CLASS_IDENTITY(yEntryManager, yCircuitTask)
DEFINE_CLASS_IDENTITY(yApplicationManager, yCircuitTask)

namespace {

constexpr uint16_t kMsgAppUnavailable = 13281;
// A status of the client's own that the comm subsystem answers with "unable to connect".
constexpr uint16_t kStatusFailed = 0xFFFF;

// Low byte first, written byte by byte, so neither the machine's byte order nor the alignment of p
// matters.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Addresses are copied as their four bytes lie in memory (network order).
void PutAddress(uint8_t* p, uint32_t a) {
    std::memcpy(p, &a, 4);
}

// A call-back packs its result into one number: the status in the upper 16 bits, the byte count in
// the lower. 0xFFFF000A is status -1 with size 10.
int16_t StatusOf(int32_t data) {
    return static_cast<int16_t>(static_cast<uint32_t>(data) >> 16);
}

uint16_t SizeOf(int32_t data) {
    return static_cast<uint16_t>(data & 0xFFFF);
}

int32_t ReadCommInt(const char* key, int32_t def) {
    int32_t v = def;
    cIniFile* ini = GetIniFile();
    if (!ini || !ini->GetInt("comm", key, v)) return def;
    return v;
}

} // namespace

// The layout is version, the constant 2, address and port, 10 bytes. The port goes low byte first,
// unlike the address, which is copied as it lies in memory.
uint16_t BuildAnnouncement(uint8_t* out, uint16_t version, uint32_t address, uint16_t port) {
    Put16(out, version);
    Put16(out + 2, 2);
    PutAddress(out + 4, address);
    Put16(out + 8, port);
    return kAnnouncementSize;
}

// Both strings go without a terminator, each behind its 16-bit length and cut at kNameMax, so out
// needs room for 8 + 2 * kNameMax bytes. User "BOB" with password "XY" puts the second length at
// offset 7, the password at 9, the closing 2 at 11, and gives 13 bytes.
uint16_t BuildLogin(uint8_t* out, const char* user, const char* password) {
    uint16_t n = static_cast<uint16_t>(strnlen(user, yCSS::kNameMax));
    uint16_t m = static_cast<uint16_t>(strnlen(password, yCSS::kNameMax));
    Put16(out, 3);
    Put16(out + 2, n);
    std::memcpy(out + 4, user, n);
    Put16(out + 4 + n, m);
    std::memcpy(out + 6 + n, password, m);
    Put16(out + 6 + n + m, 2);
    return static_cast<uint16_t>(n + m + 8);
}

uint16_t BuildApplicationRequest(uint8_t* out, uint16_t appId, uint16_t appVersion,
                                 uint32_t address, uint16_t port) {
    Put16(out, 1);
    Put16(out + 2, appId);
    Put16(out + 4, appVersion);
    PutAddress(out + 6, address);
    Put16(out + 10, port);
    return kApplicationRequestSize;
}

// The upper limit keeps a length sent by the server from running past inbox_, into which the
// message is read next.
bool SessionLengthAcceptable(uint16_t length, uint16_t minimum) {
    return length >= minimum && length <= kSessionInboxSize;
}

bool DecodeLoginReply(const uint8_t* message, uint16_t length, yLoginReply& reply) {
    if (length < kLoginReplySize) return false;
    reply.status = Get16(message + 2);
    // The minutes come as two words, the lower first: words 1 and 2 give 0x00020001, or 131073.
    reply.serverMinutes = static_cast<uint32_t>(Get16(message + 4)) |
                          static_cast<uint32_t>(Get16(message + 6)) << 16;
    reply.loginValue = Get16(message + 8);
    return true;
}

// -1 lies outside the range of a 16-bit kind, so a message that is too short cannot be taken for
// one.
int32_t ServerMessageKind(const uint8_t* message, uint16_t length) {
    return length < kServerMessageSize ? -1 : Get16(message);
}

// ---- ySessionManager --------------------------------------------------------------------------

ySessionManager::ySessionManager(yCSS* css, yServer* listener) : listener_(listener), css_(css) {
    int32_t r = ReadCommInt("UDPRETRY", 3);
    // A negative UDPRETRY counts as no retries.
    retries_ = static_cast<uint16_t>(r < 0 ? 0 : r);
}

ySessionManager::~ySessionManager() {
    WipeLogin();
}

// Writing through a volatile pointer keeps the compiler from dropping the loop as dead stores,
// which matters most in the destructor.
void ySessionManager::WipeLogin() {
    volatile uint8_t* p = login_;
    for (size_t i = 0; i < sizeof login_; ++i)
        p[i] = 0;
}

// Failures found on this side take the same record as a server reply, with the status at offset 2
// where DecodeLoginReply reads it; fromServer tells the two apart.
void ySessionManager::FailLogin(uint16_t status, uint16_t* run) {
    uint8_t rec[kLoginReplySize] = {};
    Put16(rec + 2, status);
    Report(rec, false, run);
}

void ySessionManager::Report(const uint8_t* reply, bool fromServer, uint16_t* run) {
    // State and slot are set before the call because the comm subsystem may abort or unlink this
    // task from inside it. That is also why css_ and aborted_ are looked at again afterwards.
    state = 5;
    Arm();
    css_->ReportLoginReply(reply, fromServer);
    if (!css_) {
        End(run); // the owner let the comm subsystem go when it was told
        return;
    }
    // A failure disconnects from inside this step: the abort's wake-up went to the slot just
    // armed, before this task sleeps under it, so the close starts here.
    if (aborted_) {
        aborted_ = false;
        Close(run);
    }
}

void ySessionManager::Close(uint16_t* status) {
    timeout = 0;
    Arm();
    state = 10;
    if (listener_)
        listener_->Close(Callback());
    else
        Callback()->Notify(-1, 0, nullptr);
    status[0] = CHORE_SLEEP;
}

void ySessionManager::End(uint16_t* status) {
    timeout = 0;
    state = kTaskFinished;
    status[0] = CHORE_DONE;
}

// Starts one round of the message loop: state 6 gets the length, state 3 the body, and then this
// is called again. It comes right after calls that may have unlinked or aborted the task, so both
// are checked before it sleeps.
void ySessionManager::AwaitServerMessage(uint16_t* status) {
    if (!css_) {
        End(status);
        return;
    }
    // A disconnect made during this step (no wake could reach the running chore) closes now.
    if (aborted_ || state == kTaskAborted) {
        aborted_ = false;
        Close(status);
        return;
    }
    Arm();
    state = 6;
    listener_->WaitForMessage(Callback());
}

void ySessionManager::Abort() {
    aborted_ = true;
    state = kTaskAborted;
    timeout = 0;
    WakeNow(); // posts only while armed
}

// Called when the owner goes away. With css_ cleared, the resumed Process ends at its first check,
// whatever the state, and touches neither the subsystem nor the listener again.
void ySessionManager::Unlink() {
    css_ = nullptr;
    listener_ = nullptr;
    aborted_ = false;
    state = kTaskAborted;
    timeout = 0;
    Resume();
}

// A login goes through states 1 (open and announce), 2 (server called back), 7 (login written), 8
// (reply length) and 9 (reply). After that 6 and 3 alternate for server messages. A failed login
// goes to 5 and from there to the close; an error in 6 or 3 closes directly.
void ySessionManager::Process(int32_t data, uint16_t* status) {
    status[0] = CHORE_SLEEP;
    if (!css_) {
        End(status);
        return;
    }
    bool fromTimeout = false;
    // Abort sets the state as well, but a step running at that moment may have put its own next
    // state over it; the flag brings the abort back. In state 10 the close has begun and is not
    // started twice.
    if (aborted_ && state != 10) {
        aborted_ = false;
        state = kTaskAborted;
    }
    if (data == RESERVED_VALUE_FOR_TIMEOUT && state == 2) {
        // With the defaults of 3 retries and 10000 ms, four announcements go out, and the login
        // fails about 40 seconds after the first.
        if (retries_ > 0) {
            --retries_;
            state = 1;
            fromTimeout = true;
        } else {
            // No call-back in time: the comm subsystem reports it and disconnects, whose
            // abort wakes the close.
            timeout = 0;
            Message()->SetLParam(0);
            FailLogin(kLoginNoCallBack, status);
            return;
        }
    }
    // A time-out reads as status 0 and size 0, which is no success where a length is due: state 8
    // refuses it as shorter than a reply.
    int16_t st = data == RESERVED_VALUE_FOR_TIMEOUT ? 0 : StatusOf(data);
    uint16_t size = data == RESERVED_VALUE_FOR_TIMEOUT ? 0 : SizeOf(data);

    switch (state) {
    case 1:
        Arm();
        // A retry only announces again; the listener is still open from the first pass.
        if (!fromTimeout) listener_->Open(Callback());
        css_->Announce();
        timeout = static_cast<uint32_t>(ReadCommInt("UDPTIMEOUT", 10000));
        // A negative setting becomes a huge unsigned number, -1 for example 0xFFFFFFFF, and falls
        // back to 10000 along with 0.
        if (timeout == 0 || timeout > 0x7FFF0000u) timeout = 10000;
        sleepStart = GetTickCount();
        state = 2;
        return;
    case 2: {
        // The server's call was accepted (or the open failed).
        timeout = 0;
        Message()->SetLParam(0);
        if (st != 0) {
            FailLogin(kStatusFailed, status);
            return;
        }
        // Zero-filled and given at most 31 bytes, so both end in a null for the strnlen in
        // BuildLogin. The copies take 31 bytes whatever the string's length, so the subsystem's
        // buffers must be at least that long.
        char user[32] = {}, password[32] = {};
        std::memcpy(user, css_->UserName(), 31);
        std::memcpy(password, css_->Password(), 31);
        uint16_t n = BuildLogin(login_, user, password);
        volatile char* pw = password;
        for (size_t i = 0; i < sizeof password; ++i)
            pw[i] = 0;
        Arm();
        state = 7;
        // The write ends after this step has returned, so the bytes must lie in the member login_
        // and not in a local; state 7 wipes them.
        listener_->Write(Callback(), login_, static_cast<int16_t>(n));
        return;
    }
    case 7:
        // Comes before the status check, so that a failed write wipes the password too.
        WipeLogin(); // written (or failed): the password goes no further
        if (st != 0) {
            FailLogin(kStatusFailed, status);
            return;
        }
        Arm();
        state = 8;
        listener_->WaitForMessage(Callback());
        return;
    case 8:
        // The reply's length: exactly 10 bytes; a shorter one is a protocol error.
        if (st != 0 || !SessionLengthAcceptable(size, kLoginReplySize)) {
            FailLogin(kStatusFailed, status);
            return;
        }
        // The length may exceed 10, up to the size of the inbox. The whole message is then read,
        // and its first 10 bytes are used.
        incoming_ = size;
        Arm();
        state = 9;
        listener_->Read(Callback(), inbox_, static_cast<int16_t>(incoming_));
        return;
    case 9: {
        yLoginReply decoded;
        if (st != 0 || size != incoming_ || !DecodeLoginReply(inbox_, incoming_, decoded)) {
            FailLogin(kStatusFailed, status);
            return;
        }
        // Kept apart from inbox_, which the next server message overwrites.
        std::memcpy(reply_, inbox_, kLoginReplySize);
        if (decoded.status != 0) {
            // Statuses 5 and 6 keep the session open, asleep until the client disconnects;
            // the others disconnect, whose abort wakes the close.
            Report(reply_, true, status);
            return;
        }
        // Set before the report, so that code called from it already sees the session as logged
        // in.
        loggedIn_ = true;
        css_->ReportLoginReply(reply_, true);
        AwaitServerMessage(status);
        return;
    }
    case 6:
        // A server message's length; the session circuit failed for good on an error.
        if (st != 0 || !SessionLengthAcceptable(size, 0)) {
            Close(status);
            return;
        }
        incoming_ = size;
        Arm();
        state = 3;
        listener_->Read(Callback(), inbox_, static_cast<int16_t>(incoming_));
        return;
    case 3:
        if (st != 0 || size != incoming_) {
            Close(status);
            return;
        }
        // A message shorter than 8 bytes is ignored.
        if (ServerMessageKind(inbox_, incoming_) >= 0) {
            std::memcpy(serverMessage_, inbox_, kServerMessageSize);
            // Kind 2 is the one shown to the user; the others are just kept in serverMessage_.
            if (ServerMessageKind(serverMessage_, kServerMessageSize) == 2)
                yError e(kMsgAppUnavailable, 0);
        }
        AwaitServerMessage(status);
        return;
    case 5:
    case kTaskAborted:
        Close(status);
        return;
    case kTaskFinished:
        css_->SessionClosed();
        status[0] = CHORE_DONE;
        return;
    default:
        Arm();
        return;
    }
}

// ---- yEntryManager ----------------------------------------------------------------------------

yEntryManager::yEntryManager(uint16_t listenerPort)
    : yEntryManager(listenerPort, GetCommSubsystem()) {}

yEntryManager::yEntryManager(uint16_t listenerPort, yCSS* css) : css_(css), port_(listenerPort) {
    // Address and port stay 0 for now; state 2 builds the announcement again once the open circuit
    // has a local address.
    BuildAnnouncement(announcement_, GetClientVersion(), 0, 0);
}

yEntryManager::~yEntryManager() {
    delete circuit_;
    if (css_) css_->EntryManagerGone(this);
}

void yEntryManager::Report(int16_t status) {
    if (!css_) return;
    uint8_t rec[kLoginReplySize] = {};
    Put16(rec + 2, static_cast<uint16_t>(status));
    css_->ReportLoginReply(rec, false);
}

void yEntryManager::Abort() {
    aborted_ = true;
    state = kTaskAborted;
    WakeNow();
}

// Deletes the circuit at once. As Report can lead here, Process must check circuit_ after
// reporting and before using it again.
void yEntryManager::Unlink() {
    css_ = nullptr;
    delete circuit_;
    circuit_ = nullptr;
    aborted_ = false;
    state = kTaskFinished;
    Resume();
}

void yEntryManager::Process(int32_t data, uint16_t* status) {
    status[0] = CHORE_SLEEP;
    // Unlike in the session task, a time-out counts as a failure here.
    int16_t st = data == RESERVED_VALUE_FOR_TIMEOUT ? -1 : StatusOf(data);
    if (aborted_ && state != 5 && state != 10) {
        aborted_ = false;
        state = kTaskAborted;
    }
    yCSS* css = css_;
    // State 5 deletes what there is and ends the task; delete does nothing on the null that Unlink
    // left.
    if (!css) state = 5; // unlinked: nothing is left to close
    switch (state) {
    case 1: {
        circuit_ = new yClient(css->HostAddress(), css->Port());
        Arm();
        state = 2;
        circuit_->Open(Callback());
        // The task posts the connected event itself, with the number the stack in use knows:
        // FD_CONNECT for Winsock, SKT_EV_CONNECTED otherwise. The state is already 2 by then, so
        // the completion of the open is handled there.
        if (yCommEventHandler* h = circuit_->Socket() ? circuit_->Socket()->EventHandler() : nullptr)
            h->PostEvent(css->UsesWinsock() ? static_cast<uint16_t>(FD_CONNECT) : SKT_EV_CONNECTED);
        return;
    }
    case 2:
        if (st != 0) {
            Report(st);
            if (!circuit_) { // unlinked meanwhile
                state = kTaskFinished;
                status[0] = CHORE_DONE;
                return;
            }
            Arm();
            state = 5;
            circuit_->Close(Callback());
            return;
        }
        BuildAnnouncement(announcement_, GetClientVersion(), circuit_->LocalAddress(), port_);
        Arm();
        state = 4;
        circuit_->Write(Callback(), announcement_, kAnnouncementSize);
        return;
    case 4:
        // The circuit is closed whether or not the write worked; only a failure is reported.
        if (st != 0) Report(st);
        if (!circuit_) {
            state = kTaskFinished;
            status[0] = CHORE_DONE;
            return;
        }
        Arm();
        state = 5;
        circuit_->Close(Callback());
        return;
    case kTaskAborted:
        // Aborted: the datagram circuit is closed and deleted.
        if (circuit_) {
            Arm();
            state = 5;
            circuit_->Close(Callback());
            return;
        }
        [[fallthrough]];
    case 5:
        // Reached once the close has called back, so the circuit is no longer in use when it is
        // deleted.
        delete circuit_;
        circuit_ = nullptr;
        state = 10;
        status[0] = CHORE_DONE;
        return;
    default:
        Arm();
        return;
    }
}

// ---- yApplicationManager ----------------------------------------------------------------------

yApplicationManager::yApplicationManager(uint16_t appId, uint16_t listenerPort)
    : appId_(appId), port_(listenerPort), css_(GetCommSubsystem()) {
    if (css_) css_->ApplicationManagerAdded(this);
}

// Both the subsystem and the circuit are told, so that neither goes on using this manager.
yApplicationManager::~yApplicationManager() {
    if (css_) css_->ApplicationManagerGone(this);
    if (circuit_) circuit_->ManagerGone(this);
}

void yApplicationManager::SessionEnded() {
    // Cleared first, so the task finds no session from now on. In state 1 it needs no wake: it is
    // run again anyway and fails with -1.
    css_ = nullptr;
    // Asleep on its write, whose callback the session circuit's close dropped: nothing else
    // would ever wake it.
    if (state == 4) Resume(TaskData(kNetNotConnected, 0));
}

void yApplicationManager::Fail(int16_t status) {
    // The waiting circuit sees the failure as the result of its own open.
    if (circuit_) circuit_->OnOpen(status);
}

void yApplicationManager::Process(int32_t data, uint16_t* status) {
    status[0] = CHORE_SLEEP;
    yServer* session = css_ ? css_->SessionListener() : nullptr;
    switch (state) {
    case 1:
        if (!session || !session->IsConnected()) {
            Fail(-1);
            state = 10;
            status[0] = CHORE_DONE;
            return;
        }
        // One write at a time on the session circuit. Yielding in state 1 keeps the task runnable,
        // and the session is checked afresh on the next run.
        if (session->writePending) {
            status[0] = CHORE_YIELD;
            return;
        }
        BuildApplicationRequest(request_, appId_, GetApplicationVersion(appId_),
                                session->LocalAddress(), port_);
        Arm();
        state = 4;
        session->Write(Callback(), request_, kApplicationRequestSize);
        return;
    case 4: {
        int16_t st = data == RESERVED_VALUE_FOR_TIMEOUT ? -1 : StatusOf(data);
        // Success is not passed on from here; the circuit hears from this task only when the
        // request failed.
        if (st != 0) Fail(st);
        state = 10;
        status[0] = CHORE_DONE;
        return;
    }
    default:
        Arm();
        return;
    }
}
