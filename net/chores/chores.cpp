/*
 * Moves circuit messages through a socket in short steps that the scheduler repeats. Start records
 * the buffer and size and wakes the chore; Process then hands control to Transfer, which calls the
 * socket and leaves through Progress while bytes remain, or through Finish at the end or on
 * failure. Finish reports to the circuit, whose callback may start the next transfer before that
 * report returns. With nothing to move, the chore arms a notification and sleeps. Reading and
 * writing share this cycle and differ in Transfer, Report and the pending flag.
 */
#include "net/chores/chores.h"

#include <cstring>

#include "core/module/registry.h"
#include "net/circuit/circuit.h"
#include "net/css/css.h"
#include "net/socket/status.h"

DEFINE_CLASS_IDENTITY(yReadChore, yCircuitTask)
DEFINE_CLASS_IDENTITY(yWriteChore, yCircuitTask)

namespace {
// Process calls Transfer only while state equals the value its chore was built with.
constexpr uint16_t kReadState = 3;
constexpr uint16_t kWriteState = 4;
} // namespace

yCircuitChore::yCircuitChore(yLowCircuit* circuit, uint16_t transferState)
    : circuit_(circuit), socket_(circuit->Socket()), transferState_(transferState) {}

yCircuitChore::~yCircuitChore() {
    // After Unlink the circuit has already let go of the chore and may no longer exist.
    if (circuit_) circuit_->ChoreGone(this);
}

void yCircuitChore::Start(yCircuitCallback*, void* buffer, int16_t size) {
    busy_ = true;
    size_ = size;
    buffer_ = static_cast<uint8_t*>(buffer);
    lastResult_ = 0;
    done_ = 0;
    // size_ has to be set by now, because the write chore builds its length prefix from it.
    OnStart();
    PendingFlag() = 1;
    Resume();
}

void yCircuitChore::Unlink() {
    // circuit_ is cleared first so that Cancel skips PendingFlag, which would dereference it.
    circuit_ = nullptr;
    socket_ = nullptr;
    Cancel();
}

void yCircuitChore::Cancel() {
    busy_ = false;
    buffer_ = nullptr;
    size_ = done_ = 0;
    if (circuit_) PendingFlag() = 0;
}

void yCircuitChore::Process(int32_t, uint16_t* status) {
    if (state == kTaskAborted) {
        state = kTaskFinished;
        status[0] = CHORE_DONE;
        return;
    }
    if (state == 1) state = transferState_;
    if (state == transferState_ && busy_ && socket_) {
        Transfer(status);
        return;
    }
    ArmAndSleep(status);
}

void yCircuitChore::ArmAndSleep(uint16_t* status) {
    // Aborted while running: nothing would wake an armed sleeper in time, so end now.
    if (state == kTaskAborted || !circuit_) {
        state = kTaskFinished;
        status[0] = CHORE_DONE;
        return;
    }
    if (!TryArm()) {
        // Unlink clears circuit_, so the pointer is kept for the report, and the destructor will
        // not call ChoreGone again. ChoreFailed comes last because the callbacks it notifies may
        // delete the circuit.
        yLowCircuit* c = circuit_;
        Unlink();
        state = kTaskFinished;
        status[0] = CHORE_DONE;
        c->ChoreFailed(this, kNetNoSlots);
        return;
    }
    status[0] = CHORE_SLEEP;
}

void yCircuitChore::Progress(int16_t result, uint16_t* status) {
    if (result > 0) {
        status[0] = CHORE_YIELD;
    } else {
        // Nothing moved, so running again at once would only spin. Even one byte of progress takes
        // the yield branch instead.
        ++naps_;
        Nap(status);
    }
}

bool yCircuitChore::Moved(int16_t result, uint16_t* status) {
    lastResult_ = result;
    if (result < 0) {
        // Bytes moved before the failure are still reported: if 4 of 10 had arrived, the size is
        // 4.
        Finish(result, done_, buffer_, status);
        return false;
    }
    done_ = static_cast<int16_t>(done_ + result);
    return true;
}

void yCircuitChore::Finish(int16_t result, int16_t size, void* buffer, uint16_t* status) {
    // Cleared before the report, so that busy_ being set afterwards means the callback called
    // Start. The pending flag is also cleared first, since circuit_ may be null once Report
    // returns.
    busy_ = false;
    buffer_ = nullptr;
    PendingFlag() = 0;
    Report(result < 0 ? result : 0, size, buffer);
    // The report may have started the next transfer, aborted the chore or deleted the circuit.
    if (busy_ && state != kTaskAborted) {
        status[0] = CHORE_YIELD;
        return;
    }
    ArmAndSleep(status);
}

// Read

yReadChore::yReadChore(yLowCircuit* circuit) : yCircuitChore(circuit, kReadState) {}

yReadChore::~yReadChore() = default;

uint16_t& yReadChore::PendingFlag() {
    return circuit_->readPending;
}

void yReadChore::Report(int16_t status, int16_t size, void* buffer) {
    // Reading notifications resume after the length read turned them off.
    socket_->EnableRead();
    if (circuit_) circuit_->OnRead(status, size, buffer);
}

void yReadChore::Transfer(uint16_t* status) {
    // done_ carries over between runs: with 4 of 10 bytes received, the next call asks for 6 at
    // offset 4.
    int16_t want = static_cast<int16_t>(size_ - done_);
    int16_t r;
    bool datagram = socket_->Type() == kSocketDatagram;
    if (datagram) {
        uint32_t address = 0;
        uint16_t port = 0;
        r = socket_->ReceiveFrom(buffer_ + done_, want, &address, &port);
        // Only the server may answer; anything else is dropped.
        yCSS* css = GetCommSubsystem();
        // A result of 0 leaves done_ unchanged, so the next datagram overwrites the dropped one.
        if (r > 0 && (!css || address != css->HostAddress() || port != css->Port())) r = 0;
    } else {
        r = socket_->Receive(buffer_ + done_, want);
    }
    if (!Moved(r, status)) return;
    // A datagram is one message, however much of the buffer it fills.
    if (done_ < size_ && !(datagram && r > 0)) {
        Progress(r, status);
        return;
    }
    Finish(0, done_, buffer_, status);
}

// Write

yWriteChore::yWriteChore(yLowCircuit* circuit) : yCircuitChore(circuit, kWriteState) {}

yWriteChore::~yWriteChore() = default;

uint16_t& yWriteChore::PendingFlag() {
    return circuit_->writePending;
}

void yWriteChore::OnStart() {
    prefixPending = 1;
    prefixSent_ = 0;
    uint16_t n = static_cast<uint16_t>(size_);
    // The length goes low byte first: 300 is sent as 0x2C, 0x01.
    prefix_[0] = static_cast<uint8_t>(n & 0xFF);
    prefix_[1] = static_cast<uint8_t>(n >> 8);
}

void yWriteChore::Report(int16_t status, int16_t size, void* buffer) {
    if (circuit_) circuit_->OnWrite(status, size, buffer);
}

void yWriteChore::Transfer(uint16_t* status) {
    bool datagram = socket_->Type() == kSocketDatagram;
    // The bounds of a datagram already mark the message, so no length is sent.
    if (prefixPending && datagram) prefixPending = 0;
    // Staging is possible only while no prefix byte has gone out; repeating it later would send
    // that byte twice. An empty message also goes this way, as its two length bytes alone.
    if (prefixPending && prefixSent_ == 0 && size_ <= kStaged) {
        // One send instead of two: the prefix is still first on the wire.
        stage_[0] = prefix_[0];
        stage_[1] = prefix_[1];
        if (size_ > 0) std::memcpy(stage_ + 2, buffer_, static_cast<size_t>(size_));
        int16_t r = socket_->Send(stage_, static_cast<int16_t>(2 + size_));
        lastResult_ = r;
        if (r < 0) {
            Finish(r, 0, nullptr, status);
            return;
        }
        // Sent bytes count towards the prefix first. With size_ 5, r = 1 gives prefixSent_ 1 and
        // done_ 0, r = 4 gives 2 and 2, and r = 7 completes the message.
        prefixSent_ = r < 2 ? r : 2;
        done_ = static_cast<int16_t>(r - prefixSent_);
        if (prefixSent_ < 2 || done_ < size_) {
            // Once the prefix is out, the next run continues with the payload at done_; otherwise
            // it sends the rest of the prefix.
            if (prefixSent_ == 2) prefixPending = 0;
            Progress(r, status);
            return;
        }
        prefixPending = 0;
        Finish(0, done_, buffer_, status);
        return;
    }
    if (prefixPending) {
        int16_t r = socket_->Send(prefix_ + prefixSent_, static_cast<int16_t>(2 - prefixSent_));
        lastResult_ = r;
        if (r < 0) {
            Finish(r, 0, nullptr, status);
            return;
        }
        prefixSent_ = static_cast<int16_t>(prefixSent_ + r);
        if (prefixSent_ < 2) {
            Progress(r, status);
            return;
        }
        prefixPending = 0;
        done_ = 0;
    }
    // A run that completes the prefix falls through to here and sends payload at once.
    if (done_ < size_) {
        int16_t want = static_cast<int16_t>(size_ - done_);
        int16_t r;
        if (datagram) {
            yCSS* css = GetCommSubsystem();
            r = css ? socket_->SendTo(buffer_ + done_, want, css->HostAddress(), css->Port())
                    : kNetNotConnected;
        } else {
            r = socket_->Send(buffer_ + done_, want);
        }
        if (!Moved(r, status)) return;
        if (done_ < size_) {
            Progress(r, status);
            return;
        }
    }
    Finish(0, done_, buffer_, status);
}
