/*
 * Turns events posted to a socket's handler chore into completions of the circuit that owns the
 * socket. A handler's HandleEvent can pass an event to OnData, OnAccepted or OnLibraryClose, which
 * look up the circuit through the socket and call it. Socket and handler point at each other, and
 * whichever is destroyed first clears the other's pointer, so either may be null at a later event.
 * The ySocket transfer methods here do nothing and return 0.
 */
#include "net/socket/socket.h"

#include <algorithm>

#include "core/module/registry.h"
#include "core/sched/commsched.h"
#include "framework/application.h"
#include "net/circuit/circuit.h"
#include "net/css/css.h"
#include "net/socket/stack.h"
#include "net/socket/status.h"

DEFINE_CLASS_IDENTITY(ySocket, cObject)
DEFINE_CLASS_IDENTITY(yCommEventHandler, yMsgChore)

yDynamicDLL* StackLibrary() {
    yCSS* css = GetCommSubsystem();
    return css ? css->StackLibrary() : nullptr;
}

HWND StackWindow() {
    return SchedulerMessageWindow();
}

// ySocket

ySocket::ySocket(yLowCircuit* owner) : owner_(owner) {}

ySocket::~ySocket() {
    // A handler outliving its socket ends at its next event, which this posts.
    for (yCommEventHandler* h : linked_) {
        // Cleared before the post, so the handler's destructor skips unlinking and a library close
        // then ends the chore without reaching a circuit.
        h->socket_ = nullptr;
        h->PostClose();
    }
    linked_.clear();
    handler_ = nullptr;
}

void ySocket::StartHandler(yCommEventHandler* h, int16_t handle) {
    handler_ = h;
    h->slot = static_cast<uint16_t>(handle);
    h->SetId(static_cast<uint16_t>(handle));
    // Without a comm scheduler h is deleted and its destructor sets handler_ back to null, so a
    // caller must not use h after this call.
    if (yAsynCommScheduler* cs = GetCommScheduler()) {
        cs->AddChore(h);
    } else {
        delete h; // unlinks itself
    }
}

void ySocket::PostCloseToHandler() {
    if (handler_) handler_->PostClose();
}

int16_t ySocket::Connect(uint32_t, uint16_t) {
    return 0;
}
void ySocket::Close() {}
void ySocket::ReleaseHandle() {}
int16_t ySocket::SendTo(void*, int16_t, uint32_t, uint16_t) {
    return 0;
}
int16_t ySocket::Send(void*, int16_t) {
    return 0;
}
int16_t ySocket::Receive(void*, int16_t) {
    return 0;
}
int16_t ySocket::ReceiveFrom(void*, int16_t, uint32_t*, uint16_t*) {
    return 0;
}
int16_t ySocket::Bind(uint16_t) {
    return 0;
}
int16_t ySocket::Listen() {
    return 0;
}
int16_t ySocket::Accept() {
    return 0;
}
void ySocket::EnableRead() {}
void ySocket::DisableRead() {}
uint16_t ySocket::LocalPort() {
    return 0;
}
uint32_t ySocket::LocalAddress() {
    return 0;
}
int16_t ySocket::Handle() const {
    return 0;
}
BOOL ySocket::IsValid() const {
    return 0;
}
BOOL ySocket::ReadEnabled() const {
    return 0;
}
void ySocket::SetReadEnabled() {}
void ySocket::ClearReadEnabled() {}
BOOL ySocket::IsDataWaiting() {
    return 0;
}
int16_t ySocket::PollWritable() {
    return 0;
}

// yCommEventHandler

yCommEventHandler::yCommEventHandler(ySocket* socket, uint16_t connected)
    : connected(connected), socket_(socket) {
    Message()->SetMessage(kBrnMsgEvent);
    if (socket_) socket_->linked_.push_back(this);
}

yCommEventHandler::~yCommEventHandler() {
    if (!socket_) return;
    auto& l = socket_->linked_;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
    // A replaced handler that ends late leaves its successor in place.
    if (socket_->handler_ == this) socket_->handler_ = nullptr;
}

int32_t yCommEventHandler::Run(int32_t data, uint16_t* status) {
    HandleEvent(data, status);
    return data;
}

void yCommEventHandler::HandleEvent(int32_t, uint16_t* status) {
    status[0] = CHORE_SLEEP;
}

void yCommEventHandler::PostEvent(uint16_t code) {
    // The high word stays 0, so a posted event carries no error: a library close arrives as
    // 0x000000FF.
    Message()->SetLParam(static_cast<LPARAM>(code));
    Message()->Post();
}

void yCommEventHandler::PostClose() {
    PostEvent(kEventLibraryClose);
}

yLowCircuit* yCommEventHandler::Circuit() const {
    return socket_ ? socket_->Owner() : nullptr;
}

bool yCommEventHandler::IsCurrent() const {
    return socket_ && socket_->EventHandler() == this;
}

// The prefix is little-endian and gathered in length_ across calls. If 0x2C arrives alone,
// lengthGot_ is 1 and cb is parked; when 0x01 follows, the next call stores it at length_[1] and
// reports 0x012C, 300 bytes.
void yCommEventHandler::ReadMessageLength(yCircuitCallback* cb) {
    int16_t status = 0;
    bool enabled = true;
    for (;;) {
        if (!socket_) {
            status = kNetNotConnected;
            break;
        }
        // No further read event is acted on until the message has been read.
        if (enabled) socket_->DisableRead();
        enabled = false;
        // Asks only for the missing prefix bytes, so the message body stays in the stream for the
        // read that follows.
        int16_t r = socket_->Receive(length_ + lengthGot_, static_cast<int16_t>(2 - lengthGot_));
        if (r < 0) {
            status = kNetNotConnected;
            break;
        }
        lengthGot_ = static_cast<uint16_t>(lengthGot_ + r);
        if (lengthGot_ >= 2) break;
        if (r > 0) continue;
        // The rest of the prefix is still on its way: wait for the next read event. Data that
        // came meanwhile is noticed by the enabling (the second stack sets data-ready).
        dataReady = 0;
        socket_->EnableRead();
        enabled = true;
        if (dataReady) {
            dataReady = 0;
            continue;
        }
        yLowCircuit* c = Circuit();
        if (c && !c->HasWaitCallback()) c->SetWaitCallback(cb);
        return;
    }
    uint16_t length = static_cast<uint16_t>(length_[0] | (length_[1] << 8));
    // Reset before Notify, so a read started from the callback begins with an empty prefix.
    // Nothing here is touched after Notify, which may delete the circuit.
    lengthGot_ = 0;
    length_[0] = length_[1] = 0;
    // The size is passed as int16_t: 0x7FFF is still 32767, but 0x8000 would turn negative. A
    // length of 0 is passed on as success. On failure the size means nothing, so callbacks must
    // check status first.
    if (status == 0 && length >= 0x8000) status = kNetBadLength;
    if (status != 0) connected = 0;
    if (cb) cb->Notify(status, static_cast<int16_t>(length), nullptr);
}

void yCommEventHandler::OnData() {
    yLowCircuit* c = Circuit();
    if (c && c->HasWaitCallback()) {
        // Taking the callback leaves the circuit without one, so ReadMessageLength can park it
        // again if the prefix is still short.
        ReadMessageLength(c->TakeWaitCallback());
    } else {
        dataReady = 1;
    }
}

void yCommEventHandler::OnAccepted(int16_t result) {
    if (result == kNetAcceptPending) return;
    if (yLowCircuit* c = Circuit()) c->OnOpen(result);
}

void yCommEventHandler::OnLibraryClose(uint16_t* status) {
    connected = 0;
    status[0] = CHORE_DONE;
    yLowCircuit* c = Circuit();
    // Comes last because the close callback may delete the circuit; the chore's status is already
    // set by then.
    if (c && IsCurrent()) c->OnClose(0);
}

bool ySocket::PeerAllowed(uint32_t address) {
    yCSS* css = GetCommSubsystem();
    return !css || !css->HostValid() || css->IsServerAddress(address);
}
