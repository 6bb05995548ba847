/*
 * Ties a socket to two chores and keeps one callback slot for each kind of operation. Read and
 * Write check that the circuit can work, store the callback and start a chore; the result comes
 * back through OnRead or OnWrite, which empties the slot and notifies. Open and Close wait in the
 * same way for completions from the socket side. A nonzero fault_ is shared by all of this: once
 * set, new operations are refused with it.
 */
#include "net/circuit/circuit.h"

#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "net/chores/chores.h"
#include "net/css/css.h"
#include "net/distinct/distinct.h"
#include "net/socket/status.h"
#include "net/winsock/winsock.h"

DEFINE_CLASS_IDENTITY(yLowCircuit, cObject)
DEFINE_CLASS_IDENTITY(yClient, yLowCircuit)
DEFINE_CLASS_IDENTITY(yServer, yLowCircuit)

yLowCircuit::yLowCircuit() {
    Build(kSocketStream);
}

yLowCircuit::yLowCircuit(int16_t type) {
    // Any type other than datagram becomes a stream.
    Build(type == kSocketDatagram ? kSocketDatagram : kSocketStream);
}

void yLowCircuit::Build(int16_t type) {
    yCSS* css = GetCommSubsystem();
    if (css && css->UsesWinsock())
        socket_ = new yWinsock(this, type);
    else
        socket_ = new yDistinct(this, type);
    if (yAsynScheduler* s = GetScheduler()) {
        readChore_ = new yReadChore(this);
        s->AddChore(readChore_);
        writeChore_ = new yWriteChore(this);
        s->AddChore(writeChore_);
    } else {
        // The chore pointers stay null here; the fault makes Refused stop Read and Write before
        // they dereference them.
        fault_ = kNetNoSlots;
    }
}

yLowCircuit::~yLowCircuit() {
    for (yCircuitChore* c : {static_cast<yCircuitChore*>(readChore_),
                             static_cast<yCircuitChore*>(writeChore_)}) {
        if (!c) continue;
        // Unlink comes before Abort so that the chore, which may outlive the circuit, no longer
        // points to it.
        c->Unlink();
        c->Abort();
    }
    readChore_ = nullptr;
    writeChore_ = nullptr;
    // Emptied before the socket closes, so a completion raised by closing finds nobody to notify.
    openCb_ = closeCb_ = readCb_ = writeCb_ = waitCb_ = nullptr;
    if (socket_ && socket_->IsValid() && socket_->EventHandler()) socket_->Close();
    delete socket_;
}

bool yLowCircuit::IsConnected() const {
    yCommEventHandler* h = socket_ ? socket_->EventHandler() : nullptr;
    return h && h->connected;
}

int16_t yLowCircuit::Refusal() const {
    if (fault_) return fault_;
    return IsConnected() ? 0 : kNetNotConnected;
}

void yLowCircuit::Complete(yCircuitCallback*& field, int16_t status, int16_t size, void* buffer) {
    yCircuitCallback* cb = field;
    // The slot is emptied before the call, so the callback can start the same operation again
    // without its new entry being wiped. Nothing is touched after Notify, which may delete the
    // circuit.
    field = nullptr;
    if (cb) cb->Notify(status, size, buffer);
}

void yLowCircuit::Open(yCircuitCallback* cb) {
    openCb_ = cb;
    if (fault_) OnOpen(fault_);
}

bool yLowCircuit::Refused(yCircuitCallback* cb, void* buffer, int16_t size) const {
    int16_t refused = Refusal();
    // A null buffer is accepted only with size 0, which is what WaitForMessage passes; size -1, or
    // 10 bytes at null, is refused.
    if (!refused && (size < 0 || (size > 0 && !buffer))) refused = kNetBadLength;
    if (refused && cb) cb->Notify(refused, 0, nullptr);
    return refused != 0;
}

void yLowCircuit::Read(yCircuitCallback* cb, void* buffer, int16_t size) {
    if (Refused(cb, buffer, size)) return;
    readCb_ = cb;
    readChore_->Start(cb, buffer, size);
}

void yLowCircuit::Write(yCircuitCallback* cb, void* buffer, int16_t size) {
    if (Refused(cb, buffer, size)) return;
    writeCb_ = cb;
    writeChore_->Start(cb, buffer, size);
}

void yLowCircuit::WaitForMessage(yCircuitCallback* cb) {
    if (Refused(cb, nullptr, 0)) return;
    yCommEventHandler* h = socket_->EventHandler();
    if (h->dataReady) {
        // The data came before anyone waited. The flag is used up and the handler gets the
        // callback directly, leaving waitCb_ alone.
        h->dataReady = 0;
        h->ReadMessageLength(cb);
        return;
    }
    waitCb_ = cb;
}

void yLowCircuit::Close(yCircuitCallback* cb) {
    openCb_ = readCb_ = writeCb_ = waitCb_ = nullptr;
    // Cancelling makes the chores forget the callers' buffers; the callbacks dropped above are not
    // notified.
    if (readChore_) readChore_->Cancel();
    if (writeChore_) writeChore_->Cancel();
    // Without a handle no close event can come: the close fails at once.
    if (!socket_->IsValid() || !socket_->EventHandler()) {
        closeCb_ = nullptr;
        if (cb) cb->Notify(kNetNotConnected, 0, nullptr);
        return;
    }
    // Stored before the socket closes, so that a completion raised during the call finds it.
    closeCb_ = cb;
    socket_->Close();
}

void yLowCircuit::OnOpen(int16_t status) {
    Complete(openCb_, status, 0, nullptr);
}

void yLowCircuit::OnRead(int16_t status, int16_t size, void* buffer) {
    Complete(readCb_, status, size, buffer);
}

void yLowCircuit::OnWrite(int16_t status, int16_t size, void* buffer) {
    Complete(writeCb_, status, size, buffer);
}

void yLowCircuit::OnMessage(int16_t status, int16_t length) {
    Complete(waitCb_, status, length, nullptr);
}

void yLowCircuit::OnClose(int16_t status) {
    Complete(closeCb_, status, 0, nullptr);
}

yCircuitCallback* yLowCircuit::TakeWaitCallback() {
    yCircuitCallback* cb = waitCb_;
    waitCb_ = nullptr;
    return cb;
}

void yLowCircuit::FailFirstPending(int16_t status) {
    for (yCircuitCallback** f : {&waitCb_, &readCb_, &writeCb_, &openCb_, &closeCb_}) {
        if (*f) {
            Complete(*f, status, 0, nullptr);
            // Only one callback is notified, and the loop must stop here because it may have
            // deleted the circuit.
            return;
        }
    }
}

void yLowCircuit::ChoreGone(yCircuitChore* chore) {
    if (chore == readChore_) readChore_ = nullptr;
    if (chore == writeChore_) writeChore_ = nullptr;
    // Losing either chore disables the whole circuit, but a fault recorded earlier is kept.
    if (!readChore_ || !writeChore_) fault_ = fault_ ? fault_ : kNetNoSlots;
}

void yLowCircuit::ChoreFailed(yCircuitChore* chore, int16_t status) {
    ChoreGone(chore);
    // The precise status replaces the general one from ChoreGone, and is set before the callbacks
    // so that whatever they start is refused.
    fault_ = status;
    if (openCb_) OnOpen(status);
    if (waitCb_) OnMessage(status, 0);
}

uint32_t yLowCircuit::LocalAddress() {
    return socket_->LocalAddress();
}

uint16_t yLowCircuit::LocalPort() {
    return socket_->LocalPort();
}

int16_t yLowCircuit::SocketHandle() {
    return socket_->Handle();
}

// yClient

yClient::yClient(uint32_t address, uint16_t port)
    : yLowCircuit(kSocketDatagram), address_(address), port_(port) {}

yClient::~yClient() = default;

void yClient::Open(yCircuitCallback* cb) {
    yLowCircuit::Open(cb);
    // The base has already reported the fault to cb.
    if (Fault()) return;
    if (int16_t r = Socket()->Bind(0)) OnOpen(r);
}

// yServer

yServer::yServer(uint16_t port) : yLowCircuit(kSocketStream), port_(port) {}

yServer::~yServer() = default;

void yServer::Open(yCircuitCallback* cb) {
    yLowCircuit::Open(cb);
    if (Fault()) return;
    if (int16_t r = Socket()->Bind(port_)) OnOpen(r);
    // Success reports nothing here; openCb_ stays pending until a connection is accepted.
    if (int16_t r = Socket()->Listen()) OnOpen(r);
}
