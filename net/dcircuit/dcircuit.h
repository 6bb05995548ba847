// yDCircuit: the application circuit whose every message travels as one block of the core
// library's compressor; each direction is one ordered stream of blocks.
#pragma once

#include <cstdint>

#include "net/circuit/appcircuit.h"

class DcCompressor;
class DcExpander;

// Status of an operation on a circuit whose compressor and expander are out of step with the
// peer's (a corrupt or oversized block was read), or of a message outside the limits.
inline constexpr int16_t kDcCircuitFailed = -4;
inline constexpr int16_t kDcBadMessage = -5;

class yDCircuit : public yCircuit {
public:
    // The longest message: its block (type byte, and a 2-byte length above 4,096) must fit
    // one stream message of 32,767 bytes.
    static constexpr int16_t kMaxMessage = 32764;
    static constexpr int16_t kMinReadBuffer = 4096;

    explicit yDCircuit(uint16_t appId);
    ~yDCircuit() override;

    // Reads one block of size bytes into buffer, which holds at least max(size, 4096) bytes;
    // the callback receives the expanded message in it.
    void Read(yCircuitCallback* cb, void* buffer, int16_t size) override;
    // Writes a message of 1 to 32,764 bytes from buffer, which has room for its block (one byte
    // more, three above 4,096); the buffer then holds the block. The callback receives the
    // message's size.
    void Write(yCircuitCallback* cb, void* buffer, int16_t size) override;
    void WaitForMessage(yCircuitCallback* cb) override;
    void OnRead(int16_t status, int16_t size, void* buffer) override;
    void OnWrite(int16_t status, int16_t size, void* buffer) override;
    void OnMessage(int16_t status, int16_t length) override;

    bool Failed() const { return failed_; }
    // Bytes of messages and of blocks written so far, for the client's account.
    uint32_t BytesIn() const { return bytesIn_; }
    uint32_t BytesOut() const { return bytesOut_; }

    DECLARE_CLASS_IDENTITY()

private:
    DcCompressor* compressor_;
    uint16_t uncompressed_ = 0;
    DcExpander* expander_;
    uint16_t readCapacity_ = 0;
    bool failed_ = false;
    uint32_t bytesIn_ = 0;
    uint32_t bytesOut_ = 0;
};
