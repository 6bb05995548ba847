#include "dc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Returns string literals, so the caller must not free them. A value outside the enumeration falls
// through the switch to the last return.
const char* DcStatusText(DcStatus status) {
    switch (status) {
    case DcStatus::Ok:
        return "ok";
    case DcStatus::InputLength:
        return "message length out of range";
    case DcStatus::OutputCapacity:
        return "result does not fit the buffer";
    case DcStatus::BlockTooShort:
        return "block shorter than 2 bytes";
    case DcStatus::BlockTooLong:
        return "block too long";
    case DcStatus::UnknownType:
        return "unknown block type";
    case DcStatus::StoredTooLong:
        return "type 0 over 4096 bytes";
    case DcStatus::LargeLength:
        return "type 4 length disagrees with the block";
    case DcStatus::LzhLength:
        return "codec 1: bad message length";
    case DcStatus::LzhCount:
        return "codec 1: code-length count over its limit";
    case DcStatus::LzhSymbol:
        return "codec 1: single symbol out of range";
    case DcStatus::LzhCodeLength:
        return "codec 1: code length over 16";
    case DcStatus::LzhIncomplete:
        return "codec 1: code lengths do not fill the code space";
    case DcStatus::LzhZeroRun:
        return "codec 1: zero run past the count";
    case DcStatus::LzhItemCount:
        return "codec 1: block of 0 items";
    case DcStatus::LzhDistance:
        return "codec 1: distance beyond the bytes written";
    case DcStatus::SplayBits:
        return "codec 2: bits ran out";
    case DcStatus::SplayTooLong:
        return "codec 2: message over 4096 bytes";
    case DcStatus::SplayEmpty:
        return "codec 2: empty message";
    case DcStatus::DeltaLength:
        return "codec 3: bad message length";
    case DcStatus::DeltaPayload:
        return "codec 3: odd or short payload";
    case DcStatus::DeltaOffset:
        return "codec 3: offset past the message";
    case DcStatus::ExpanderFailed:
        return "expander failed on an earlier block";
    }
    return "unknown status";
}

DcResult DcCompressor::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                std::size_t cap) {
    // Both refusals come before any codec runs, so the tree, the history and the last block stay
    // as they were.
    if (!in || cbIn == 0 || cbIn > cbBufMaxAllTypes) return {DcStatus::InputLength, 0};
    if (out && cap < BlockCapacity(cbIn)) return {DcStatus::OutputCapacity, 0};
    if (trace_) TracePrintf("begin compress ... ");

    // Ties go to the earlier candidate: stored, then codecs 1, 2 and 3.
    std::size_t best = cbIn;
    unsigned type = 0;
    // Byte 0 is kept for the type. The message is read again after payload has been written, so in
    // must not point into block_.
    std::uint8_t* payload = block_ + 1;
    if (cbIn <= cbBufMaxType1) {
        // Codec 1 runs first and can write straight into the block. The later codecs use buffers
        // of their own, because its result must survive until they are known to be shorter.
        std::size_t r = lzh_.Compress(in, cbIn, payload, cbBufMaxType1);
        if (r < best) {
            best = r;
            type = 1;
        }
        // A codec 2 result of best bytes or more cannot win, so it may stop there; the tree
        // is then reset below like after any block of another type.
        r = splay_.Compress(in, cbIn, splayOut_, best - 1, true);
        if (r < best) {
            best = r;
            type = 2;
        }
    }
    // Runs even when an earlier codec already did well, since this call also enters the message in
    // the history. The expander makes the matching entry with Remember for each message of up to
    // this size.
    if (cbIn <= cbBufMaxType3) {
        std::size_t r = history_.Compress(in, cbIn, deltaOut_, cbBufMaxType3);
        if (r < best) {
            best = r;
            type = 3;
        }
    }
    std::size_t length;
    // Too long for type 0, so the message goes out uncompressed with its length in front, low byte
    // first. For 5000 bytes (0x1388) the payload starts 0x88, 0x13 and is 5002 bytes long.
    if (cbIn > cbBufMaxType0) {
        type = 4;
        payload[0] = static_cast<std::uint8_t>(cbIn);
        payload[1] = static_cast<std::uint8_t>(cbIn >> 8);
        std::memcpy(payload + 2, in, cbIn);
        length = cbIn + 2;
    } else if (type == 0) {
        // Codec 1 may have left a losing result in payload, so the message is copied over it.
        std::memcpy(payload, in, cbIn);
        length = cbIn;
    } else {
        if (type == 2) std::memcpy(payload, splayOut_, best);
        if (type == 3) std::memcpy(payload, deltaOut_, best);
        length = best;
    }
    // The tree may only carry over between consecutive type 2 blocks. The expander applies the
    // same rule by comparing its last type with 2; if the two differed, the next type 2 block
    // would decode wrongly.
    if (type != 2) splay_.Reset();
    block_[0] = static_cast<std::uint8_t>(type);
    if (trace_)
        TracePrintf("%u compress(%u) => %u\n", type, static_cast<unsigned>(cbIn),
                    static_cast<unsigned>(length));

    // Counts the type byte too. The largest message gives 65,500 + 3 = 65,503, which still fits 16
    // bits.
    lastLength_ = static_cast<std::uint16_t>(length + 1);
    // The input is no longer needed here, so out may be the message's own buffer.
    if (out) std::memmove(out, block_, lastLength_);
    return {DcStatus::Ok, lastLength_};
}

DcStatus DcExpander::Decode(const std::uint8_t* block, std::size_t cb, std::size_t cap,
                            std::size_t& length, std::uint8_t*& output) {
    if (cb < 2) return DcStatus::BlockTooShort;
    if (cb > cbBlockMax) return DcStatus::BlockTooLong;
    const unsigned type = block[0];
    const std::uint8_t* payload = block + 1;
    const std::size_t n = cb - 1;
    output = last_ == small_[0] ? small_[1] : small_[0];
    const std::size_t room = std::min(cap, cbBufMaxType0);
    switch (type) {
    case 0:
        if (n > cbBufMaxType0) return DcStatus::StoredTooLong;
        if (n > cap) return DcStatus::OutputCapacity;
        std::memcpy(output, payload, n);
        length = n;
        return DcStatus::Ok;
    case 1:
        return lzh_.Expand(payload, n, output, room, length);
    case 2:
        // A failed block fails the expander for good, so the tree need not be kept.
        return splay_.Expand(payload, n, output, room, length, lastType_ != 2, false);
    case 3:
        return history_.Expand(payload, n, output, std::min(cap, cbBufMaxType3), length);
    case 4: {
        if (n < 3) return DcStatus::LargeLength;
        std::size_t len = payload[0] | payload[1] << 8;
        if (len + 2 != n) return DcStatus::LargeLength;
        if (len > cap) return DcStatus::OutputCapacity;
        output = large_;
        std::memcpy(output, payload + 2, len);
        length = len;
        return DcStatus::Ok;
    }
    default:
        return DcStatus::UnknownType;
    }
}

DcResult DcExpander::Expand(const std::uint8_t* block, std::size_t cb, std::uint8_t* out,
                            std::size_t cap) {
    // A failure is permanent for this object; a new expander is needed for a new stream.
    if (failed_) return {DcStatus::ExpanderFailed, 0};
    if (trace_) TracePrintf("begin expand ... ");
    // A null block is treated as an empty one, so Decode rejects it as too short and the expander
    // becomes failed.
    if (!block) cb = 0;
    // Without a caller's buffer only the internal sizes limit the result.
    if (!out) cap = cbBufMaxAllTypes;
    std::size_t length = 0;
    std::uint8_t* output = nullptr;
    DcStatus st = Decode(block, cb, cap, length, output);
    if (st != DcStatus::Ok) {
        // Set for each kind of rejection, including a message that does not fit cap.
        failed_ = true;
        return {st, 0};
    }
    // Both histories take every short message exactly once, whichever type carried it.
    if (length <= cbBufMaxType3) history_.Remember(output, length);
    // Must follow Decode, which still needs the previous type, and precede the copy to out, which
    // may overwrite the block.
    lastType_ = block[0];
    if (trace_)
        TracePrintf("%u expand(%u) => %u\n", static_cast<unsigned>(lastType_),
                    static_cast<unsigned>(cb - 1), static_cast<unsigned>(length));
    // Changed only after success, so LastOutput still gives the previous message after a rejected
    // block.
    last_ = output;
    lastLength_ = static_cast<std::uint16_t>(length);
    if (out) std::memmove(out, last_, length);
    return {DcStatus::Ok, length};
}

// The exports.

namespace {

// A compressing codec's "not shorter" answer, kept within 16 bits.
std::uint16_t NotShorter(std::uint16_t cbIn) {
    // 100 becomes 101, but 0xFFFF stays, because adding 1 would wrap to 0 and look like the
    // shortest result possible.
    return cbIn == 0xFFFF ? cbIn : static_cast<std::uint16_t>(cbIn + 1);
}

// Shared by the codec 1 and codec 2 exports. The codec's answer is limited before it is narrowed
// to 16 bits: for 100 input bytes, 60 is returned as 60 and anything over 101 as 101. A missing
// pointer also gives the "not shorter" answer, so a caller picking the shortest result passes it
// over.
template <class State>
std::uint16_t CompressResult(State* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                             std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    if (!my || !vbIn || !vbOut) return NotShorter(cbIn);
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(my->Compress(vbIn, cbIn, vbOut, cbOutMax), NotShorter(cbIn)));
}

// Shared by the expanding exports of codecs 1, 2 and 3. Null pointers and every codec error come
// back as 0, so the exact status is lost here.
template <class State>
std::uint16_t ExpandResult(State* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                           std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    std::size_t length = 0;
    if (!my || !vbIn || !vbOut) return 0;
    if (my->Expand(vbIn, cbIn, vbOut, cbOutMax, length) != DcStatus::Ok) return 0;
    return static_cast<std::uint16_t>(length);
}

} // namespace

extern "C" {

DcCompressor* CreateCompressor(void) {
    // The nothrow form reports lack of memory as null, so no bad_alloc leaves through the C
    // interface. The other Create functions do the same.
    return new (std::nothrow) DcCompressor;
}

std::uint16_t CompressBlock(DcCompressor* compressor, std::uint16_t cbIn, std::uint8_t* vbIn,
                            std::uint8_t** result) {
    if (!compressor) return 0;
    // This reads *result, so a non-null result must point to an initialised pointer on entry.
    const bool inPlace = result && *result == vbIn;
    // The capacity is computed from cbIn and not measured: the function has to rely on the
    // caller's buffer being that large when working in place.
    DcResult r = compressor->Compress(vbIn, cbIn, inPlace ? vbIn : nullptr,
                                      DcCompressor::BlockCapacity(cbIn));
    // A block has at least its type byte, so 0 cannot be mistaken for a length.
    if (!r) return 0;
    // Points into the compressor, so the bytes last only until the next successful compression or
    // DestroyCompressor.
    if (result && !inPlace) *result = const_cast<std::uint8_t*>(compressor->LastBlock().data());
    return static_cast<std::uint16_t>(r.length);
}

void DestroyCompressor(DcCompressor* compressor) {
    delete compressor;
}

std::uint16_t GetCompressedBlock(DcCompressor* compressor, std::uint8_t** result) {
    if (!compressor) return 0;
    auto block = compressor->LastBlock();
    // Before the first block the caller gets null and length 0 rather than the address of an
    // unused buffer.
    if (result) *result = block.empty() ? nullptr : const_cast<std::uint8_t*>(block.data());
    return static_cast<std::uint16_t>(block.size());
}

// Returns the flag passed in, not the previous setting, even for a null compressor. Tracing starts
// switched on in new objects.
std::int16_t SetCompressorTrace(DcCompressor* compressor, std::int16_t flag) {
    if (compressor) compressor->set_trace(flag);
    return flag;
}

DcExpander* CreateExpander(void) {
    return new (std::nothrow) DcExpander;
}

std::uint16_t ExpandBlock(DcExpander* expander, std::uint16_t cb, std::uint8_t* block,
                          std::uint8_t** result) {
    if (!expander) return 0;
    const bool inPlace = result && *result == block;
    // In place, types 0 to 3 can grow to 4,096 bytes, while a type 4 message is 3 bytes shorter
    // than its block, so the larger of the two sizes covers both. Otherwise Expand gets a null
    // buffer and replaces this limit with its own.
    DcResult r = expander->Expand(block, cb, inPlace ? block : nullptr,
                                  std::max<std::size_t>(cb, cbBufMaxType0));
    if (!r) return 0;
    if (result && !inPlace) *result = const_cast<std::uint8_t*>(expander->LastOutput().data());
    return static_cast<std::uint16_t>(r.length);
}

void DestroyExpander(DcExpander* expander) {
    delete expander;
}

// Gives the last good message, even after a later block was rejected. Before the first one, the
// pointer is null and the size 0.
std::uint16_t GetExpandedBlock(DcExpander* expander, std::uint8_t** result) {
    if (!expander) return 0;
    auto output = expander->LastOutput();
    if (result) *result = const_cast<std::uint8_t*>(output.data());
    return static_cast<std::uint16_t>(output.size());
}

std::int16_t SetExpanderTrace(DcExpander* expander, std::int16_t flag) {
    if (expander) expander->set_trace(flag);
    return flag;
}

void* DcAlloc(std::uint32_t cb) {
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    return std::malloc(cb ? cb : 1);
}

void DcFree(void* p) {
    std::free(p);
}

// Adds each byte, multiplies and keeps the low 16 bits, so byte order affects the result. A single
// byte 1 gives 5207 * 21683 = 112903381, which is 50389 modulo 65536. Null or empty input returns
// the starting value.
std::uint16_t DcHash(std::uint16_t cb, const std::uint8_t* p) {
    std::uint16_t h = 5206;
    for (std::uint16_t i = 0; p && i < cb; ++i)
        h = static_cast<std::uint16_t>((h + p[i]) * 21683u);
    return h;
}

StoredState* CreateStoredCompressor(void) {
    return new (std::nothrow) StoredState;
}

std::uint16_t StoredCompress(StoredState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                             std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    // The object is only checked for null, as stored blocks carry no state. The copy below allows
    // overlapping buffers.
    if (!my || !vbIn || !vbOut || cbIn > cbOutMax) return NotShorter(cbIn);
    std::memmove(vbOut, vbIn, cbIn);
    return cbIn;
}

void DestroyStoredCompressor(StoredState* my) {
    delete my;
}

StoredState* CreateStoredExpander(void) {
    return new (std::nothrow) StoredState;
}

std::uint16_t StoredExpand(StoredState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                           std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    // Refusal is 0 here, not the cbIn + 1 that StoredCompress gives.
    if (!my || !vbIn || !vbOut || cbIn > cbOutMax) return 0;
    std::memmove(vbOut, vbIn, cbIn);
    return cbIn;
}

void DestroyStoredExpander(StoredState* my) {
    delete my;
}

LzhCompressorState* CreateLzhCompressor(void) {
    return new (std::nothrow) LzhCompressorState;
}

std::uint16_t LzhCompress(LzhCompressorState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                          std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    return CompressResult(my, cbIn, vbIn, cbOutMax, vbOut);
}

void DestroyLzhCompressor(LzhCompressorState* my) {
    delete my;
}

LzhExpanderState* CreateLzhExpander(void) {
    return new (std::nothrow) LzhExpanderState;
}

std::uint16_t LzhExpand(LzhExpanderState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                        std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    return ExpandResult(my, cbIn, vbIn, cbOutMax, vbOut);
}

void DestroyLzhExpander(LzhExpanderState* my) {
    delete my;
}

SplayState* CreateSplayCompressor(void) {
    return new (std::nothrow) SplayState;
}

// A caller using codec 2 alone must reset the compressing and expanding trees at the same points
// in the stream, as DcCompressor and DcExpander do around blocks of other types.
void ResetSplayCompressor(SplayState* my) {
    if (my) my->Reset();
}

std::uint16_t SplayCompress(SplayState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                            std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    return CompressResult(my, cbIn, vbIn, cbOutMax, vbOut);
}

void DestroySplayCompressor(SplayState* my) {
    delete my;
}

SplayState* CreateSplayExpander(void) {
    return new (std::nothrow) SplayState;
}

void ResetSplayExpander(SplayState* my) {
    if (my) my->Reset();
}

std::uint16_t SplayExpand(SplayState* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                          std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    return ExpandResult(my, cbIn, vbIn, cbOutMax, vbOut);
}

void DestroySplayExpander(SplayState* my) {
    delete my;
}

PacketHistory* CreatePacketDeltaCompressor(void) {
    return new (std::nothrow) PacketHistory;
}

std::uint16_t PacketDeltaCompress(PacketHistory* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                                  std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    // Here a missing pointer gives cbIn itself, which still counts as not shorter.
    if (!my || !vbIn || !vbOut) return cbIn;
    return static_cast<std::uint16_t>(my->Compress(vbIn, cbIn, vbOut, cbOutMax));
}

void DestroyPacketDeltaCompressor(PacketHistory* my) {
    delete my;
}

PacketHistory* CreatePacketDeltaExpander(void) {
    return new (std::nothrow) PacketHistory;
}

// Does not enter the message in the history; the caller follows up with PacketDeltaRemember, just
// as DcExpander::Expand calls Remember after decoding.
std::uint16_t PacketDeltaExpand(PacketHistory* my, std::uint16_t cbIn, const std::uint8_t* vbIn,
                                std::uint16_t cbOutMax, std::uint8_t* vbOut) {
    return ExpandResult(my, cbIn, vbIn, cbOutMax, vbOut);
}

// Also needed for messages that arrived through another codec, or later offsets would refer to a
// history that differs from the compressor's. The length comes before the bytes here, the reverse
// of Remember.
void PacketDeltaRemember(PacketHistory* my, std::uint16_t length, const std::uint8_t* bytes) {
    if (my && bytes) my->Remember(bytes, length);
}

void DestroyPacketDeltaExpander(PacketHistory* my) {
    delete my;
}

} // extern "C"
