// The compressing circuit.
#include "net/dcircuit/dcircuit.h"

#include <algorithm>

#include "core/dc/dc.h"
#include "net/socket/status.h"

// Compresses each outgoing message in place in the caller's buffer and hands the block to
// yLowCircuit; an incoming block is expanded in place when its read completes. The write and read
// sizes wait in one field each until OnWrite and OnRead, so overlapping operations in one
// direction would overwrite them. A failed expansion sets failed_, which is never cleared and
// makes later calls report kDcCircuitFailed.
DEFINE_CLASS_IDENTITY(yDCircuit, yCircuit)

yDCircuit::yDCircuit(uint16_t appId)
    : yCircuit(appId), compressor_(CreateCompressor()), expander_(CreateExpander()) {}

yDCircuit::~yDCircuit() {
    DestroyCompressor(compressor_);
    DestroyExpander(expander_);
}

void yDCircuit::Write(yCircuitCallback* cb, void* buffer, int16_t size) {
    if (failed_ || size <= 0 || size > kMaxMessage || !buffer) {
        if (cb) cb->Notify(failed_ ? kDcCircuitFailed : kDcBadMessage, 0, nullptr);
        return;
    }
    if (!IsConnected()) {
        // The base refuses it before anything is compressed, so the streams stay in step.
        yLowCircuit::Write(cb, buffer, size);
        return;
    }
    uncompressed_ = static_cast<uint16_t>(size);
    auto* p = static_cast<uint8_t*>(buffer);
    size_t n = static_cast<size_t>(size);
    DcResult r = compressor_->Compress(p, n, p, DcCompressor::BlockCapacity(n));
    if (!r || r.length > static_cast<size_t>(kNetMaxMessage)) {
        if (cb) cb->Notify(kDcBadMessage, 0, nullptr);
        return;
    }
    bytesIn_ += uncompressed_;
    bytesOut_ += static_cast<uint32_t>(r.length) + 2;
    yLowCircuit::Write(cb, buffer, static_cast<int16_t>(r.length));
}

// Replaces the reported size with the message's own: a 100-byte message sent as a 40-byte block
// completes as 100.
void yDCircuit::OnWrite(int16_t status, int16_t, void*) {
    yLowCircuit::OnWrite(status, static_cast<int16_t>(uncompressed_), nullptr);
}

void yDCircuit::WaitForMessage(yCircuitCallback* cb) {
    if (failed_) {
        if (cb) cb->Notify(kDcCircuitFailed, 0, nullptr);
        return;
    }
    yLowCircuit::WaitForMessage(cb);
}

void yDCircuit::Read(yCircuitCallback* cb, void* buffer, int16_t size) {
    if (failed_ || size < 0 || !buffer) {
        if (cb) cb->Notify(failed_ ? kDcCircuitFailed : kDcBadMessage, 0, nullptr);
        return;
    }
    // A small block may expand past its own size, so a 10-byte read still allows 4096 bytes of
    // output, while a 5000-byte read allows 5000.
    readCapacity_ = static_cast<uint16_t>(std::max<int16_t>(size, kMinReadBuffer));
    yLowCircuit::Read(cb, buffer, size);
}

void yDCircuit::OnRead(int16_t status, int16_t size, void* buffer) {
    int16_t expanded = 0;
    // A failed read skips the expander, leaving its stream position and failed_ unchanged, and
    // reports size 0.
    if (status == 0) {
        auto* p = static_cast<uint8_t*>(buffer);
        DcResult r;
        if (size >= 2 && p) r = expander_->Expand(p, static_cast<size_t>(size), p, readCapacity_);
        else
            r.status = DcStatus::BlockTooShort;
        if (!r) {
            // The expander no longer follows the peer's compressor: nothing more can be read.
            failed_ = true;
            status = kDcCircuitFailed;
        } else {
            expanded = static_cast<int16_t>(r.length);
        }
    }
    yLowCircuit::OnRead(status, expanded, buffer);
}

void yDCircuit::OnMessage(int16_t status, int16_t) {
    // The arriving length is dropped; waiters are told 4096, the least room Read assumes.
    yLowCircuit::OnMessage(status, kMinReadBuffer);
}
