/*
 * Declares a compressor that holds three codec states by value, next to buffers for their output
 * and for the last block. Those states live as long as the DcCompressor, so what they keep can
 * carry over from one Compress call to the next. A caller sizes the destination with
 * BlockCapacity, tests the DcResult and can view the stored block through LastBlock.
 */
#pragma once

// The compressing side of the block compressor, frozen: the reference for the golden streams
// and the differential tests. Same names as the product's, in a namespace of their own.

#include <cstddef>
#include <cstdint>
#include <span>

namespace dcoracle {

inline constexpr std::size_t cbBufMaxAllTypes = 65500;
inline constexpr std::size_t cbBufMaxType0 = 4096;
inline constexpr std::size_t cbBufMaxType1 = 4096;
inline constexpr std::size_t cbBufMaxType2 = 4096;
inline constexpr std::size_t cbBufMaxType3 = 32;
inline constexpr std::size_t cbBlockMax = cbBufMaxAllTypes + 3;

enum class DcStatus : std::uint8_t { Ok, InputLength, OutputCapacity };

struct DcResult {
    DcStatus status = DcStatus::Ok;
    std::size_t length = 0;
    // Ok has the value 0, so the comparison is needed: converting the status itself would turn
    // success into false.
    explicit operator bool() const { return status == DcStatus::Ok; }
};

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 256;
// 256 literals plus the 254 match lengths 3 to 256; the expander takes symbol c >= 256 as length c
// - 253, so 509 means 256.
inline constexpr int kNC = 510;
// Code lengths 0 to 16 stored as length + 2, with symbols 0 to 2 used for runs of zero lengths; 16
// becomes 18, the last symbol.
inline constexpr int kNT = 19;
// Symbol 12 starts at distance 2049 and has 11 extra bits, so it reaches 4096, the whole type 1
// buffer.
inline constexpr int kNP = 13;
inline constexpr int kMaxCodeLength = 16;
inline constexpr int kHashBits = 13;

class LzhBitWriter;

class LzhCompressorState {
public:
    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax);

private:
    struct Item {
        std::uint16_t sym;
        std::uint16_t dist;
    };

    int FindMatch(const std::uint8_t* text, int n, int pos, int& dist) const;
    void Insert(const std::uint8_t* text, int n, int pos);
    void Parse(const std::uint8_t* text, int n);
    void CountLengthCode();
    bool WriteBlock(LzhBitWriter& bw) const;

    std::uint16_t head_[1 << kHashBits] = {};
    std::uint16_t prev_[cbBufMaxType1] = {};
    // One item per input byte is the worst case, as a match covers at least kMinMatch bytes.
    Item items_[cbBufMaxType1] = {};
    int nItems_ = 0;
    std::uint16_t cFreq_[kNC] = {};
    std::uint16_t pFreq_[kNP] = {};
    std::uint16_t tFreq_[kNT] = {};
    std::uint8_t cLen_[kNC] = {};
    std::uint8_t pLen_[kNP] = {};
    std::uint8_t tLen_[kNT] = {};
    std::uint16_t cCode_[kNC] = {};
    std::uint16_t pCode_[kNP] = {};
    std::uint16_t tCode_[kNT] = {};
    int cSingle_ = 0;
    int pSingle_ = 0;
    int tSingle_ = 0;
};

class SplayState {
public:
    static constexpr unsigned kEnd = 256;

    SplayState() { Reset(); }
    void Reset();
    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax, bool stopWhenFull = false);

private:
    struct Tree {
        std::uint16_t child[256][2];
        // A binary tree with 257 leaves (the bytes and kEnd) has 256 inner nodes, 513 in all. A
        // parent is an inner node, so its index fits in a byte, while a child index can reach 512
        // and needs 16 bits.
        std::uint8_t up[513];
    };

    void SplayToRoot(unsigned sym);

    Tree t_;
    bool initial_ = false;
};

class PacketHistory {
public:
    static constexpr int kSlots = 256;
    static constexpr int kMaxPairs = 13;

    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax);
    void Remember(const std::uint8_t* in, std::size_t len);

private:
    std::uint8_t slots_[kSlots][cbBufMaxType3] = {};
    std::uint16_t ring_ = 0;
};

// Well over 100 KB with its buffers, so it is a poor fit for a small stack.
class DcCompressor {
public:
    static constexpr std::size_t BlockCapacity(std::size_t cbIn) {
        // The overhead steps up past 4096 bytes: 4096 gives 4097, but 4097 gives 4100. At 65500
        // the result equals cbBlockMax.
        return cbIn > cbBufMaxType0 ? cbIn + 3 : cbIn + 1;
    }

    DcResult Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out, std::size_t cap);
    // The view points into this object, so it must not outlive it, and its length is the one at
    // the time of the call.
    std::span<const std::uint8_t> LastBlock() const { return {block_, lastLength_}; }

private:
    LzhCompressorState lzh_;
    SplayState splay_;
    PacketHistory history_;
    // 16 bits are enough, since cbBlockMax is 65503.
    std::uint16_t lastLength_ = 0;
    std::uint8_t block_[cbBlockMax] = {};
    std::uint8_t splayOut_[cbBufMaxType2] = {};
    std::uint8_t deltaOut_[cbBufMaxType3] = {};
};

} // namespace dcoracle
