#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dc1.h"
#include "dc2.h"
#include "dc3.h"
#include "dcstatus.h"
#include "dctrace.h"

// Type-0 state of either side; it carries nothing.
struct StoredState {
    std::uint16_t placeholder = 0;
};

struct DcResult {
    DcStatus status = DcStatus::Ok;
    std::size_t length = 0;
    explicit operator bool() const { return status == DcStatus::Ok; }
};

// The compressing side of one ordered stream of blocks.
class DcCompressor {
public:
    // Room a caller's buffer needs for the block of a message of cbIn bytes.
    static constexpr std::size_t BlockCapacity(std::size_t cbIn) {
        return cbIn > cbBufMaxType0 ? cbIn + 3 : cbIn + 1;
    }

    // Compresses one message of 1..65,500 bytes into a block (type byte included) and keeps
    // it as the last block. When out is not null the block is also copied there; out may be
    // the message's own buffer and needs BlockCapacity(cbIn) bytes. A refused call changes
    // nothing.
    DcResult Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out, std::size_t cap);

    std::span<const std::uint8_t> LastBlock() const { return {block_, lastLength_}; }
    std::int16_t trace() const { return trace_; }
    void set_trace(std::int16_t flag) { trace_ = flag; }

private:
    StoredState stored_;
    LzhCompressorState lzh_;
    SplayState splay_;
    PacketHistory history_;
    std::uint16_t lastLength_ = 0;
    std::int16_t trace_ = 1;
    std::uint8_t block_[cbBlockMax] = {};
    std::uint8_t splayOut_[cbBufMaxType2] = {};
    std::uint8_t deltaOut_[cbBufMaxType3] = {};
};

// The expanding side of one ordered stream of blocks. After a rejected block it stays
// failed: the peer's state has moved on and the stream must be closed.
class DcExpander {
public:
    // Expands one block (type byte included) of at most 65,503 bytes and keeps the message
    // as the last output. When out is not null the message is also copied there; out may be
    // the block's own buffer and holds cap bytes. A rejected block changes no state and
    // writes nothing.
    DcResult Expand(const std::uint8_t* block, std::size_t cb, std::uint8_t* out, std::size_t cap);

    std::span<const std::uint8_t> LastOutput() const { return {last_, lastLength_}; }
    unsigned last_type() const { return lastType_; }
    bool failed() const { return failed_; }
    std::int16_t trace() const { return trace_; }
    void set_trace(std::int16_t flag) { trace_ = flag; }

private:
    DcStatus Decode(const std::uint8_t* block, std::size_t cb, std::size_t cap, std::size_t& length,
                    std::uint8_t*& output);

    StoredState stored_;
    SplayState splay_;
    PacketHistory history_;
    std::uint16_t lastType_ = 2;
    std::uint16_t lastLength_ = 0;
    const std::uint8_t* last_ = nullptr;
    std::int16_t trace_ = 1;
    bool failed_ = false;
    // Types 0 to 3 expand into the buffer that does not hold the last output.
    std::uint8_t small_[2][cbBufMaxType0] = {};
    std::uint8_t large_[cbBufMaxAllTypes] = {};
    LzhExpanderState lzh_;
};

// The exports, under their ordinals in exports.txt. Lengths are 16-bit; a result of 0 means
// the call was refused (bad arguments, a corrupt block or a block after one).
extern "C" {
DcCompressor* CreateCompressor(void);
// On entry *result holds an address. When it is vbIn the block replaces the message in that
// buffer (which needs cbIn + 1 bytes, cbIn + 3 over 4,096) and *result is left as it is;
// otherwise *result receives the address of the compressor's own copy.
std::uint16_t CompressBlock(DcCompressor* compressor, std::uint16_t cbIn, std::uint8_t* vbIn,
                            std::uint8_t** result);
void DestroyCompressor(DcCompressor* compressor);
std::uint16_t GetCompressedBlock(DcCompressor* compressor, std::uint8_t** result);
std::int16_t SetCompressorTrace(DcCompressor* compressor, std::int16_t flag);

DcExpander* CreateExpander(void);
// As CompressBlock; expanding in place needs a buffer of at least 4,096 bytes (or cb bytes
// when that is more).
std::uint16_t ExpandBlock(DcExpander* expander, std::uint16_t cb, std::uint8_t* block,
                          std::uint8_t** result);
void DestroyExpander(DcExpander* expander);
std::uint16_t GetExpandedBlock(DcExpander* expander, std::uint8_t** result);
std::int16_t SetExpanderTrace(DcExpander* expander, std::int16_t flag);

void* DcAlloc(std::uint32_t cb);
void DcFree(void* p);
std::uint16_t DcHash(std::uint16_t cb, const std::uint8_t* p);

StoredState* CreateStoredCompressor(void);
std::uint16_t StoredCompress(StoredState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                             std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroyStoredCompressor(StoredState* my);
StoredState* CreateStoredExpander(void);
std::uint16_t StoredExpand(StoredState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                           std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroyStoredExpander(StoredState* my);

LzhCompressorState* CreateLzhCompressor(void);
std::uint16_t LzhCompress(LzhCompressorState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                          std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroyLzhCompressor(LzhCompressorState* my);
LzhExpanderState* CreateLzhExpander(void);
std::uint16_t LzhExpand(LzhExpanderState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                        std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroyLzhExpander(LzhExpanderState* my);

SplayState* CreateSplayCompressor(void);
void ResetSplayCompressor(SplayState* my);
std::uint16_t SplayCompress(SplayState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                            std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroySplayCompressor(SplayState* my);
SplayState* CreateSplayExpander(void);
void ResetSplayExpander(SplayState* my);
std::uint16_t SplayExpand(SplayState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                          std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroySplayExpander(SplayState* my);

PacketHistory* CreatePacketDeltaCompressor(void);
std::uint16_t PacketDeltaCompress(PacketHistory* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                                  std::uint16_t cbOutMax, std::uint8_t* vbOut);
void DestroyPacketDeltaCompressor(PacketHistory* my);
PacketHistory* CreatePacketDeltaExpander(void);
std::uint16_t PacketDeltaExpand(PacketHistory* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                                std::uint16_t cbOutMax, std::uint8_t* vbOut);
void PacketDeltaRemember(PacketHistory* my, std::uint16_t length, const std::uint8_t* bytes);
void DestroyPacketDeltaExpander(PacketHistory* my);
}
