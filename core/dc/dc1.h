#pragma once

#include <cstddef>
#include <cstdint>

#include "dcstatus.h"

// Codec 1: LZ77 over a 4,096-byte window, then one block of static Huffman codes.
namespace dc1 {
inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 256;
inline constexpr int kNC = 510; // literal/length symbols: bytes, then lengths 3..256
inline constexpr int kNT = 19;  // code-length symbols
inline constexpr int kNP = 13;  // position symbols: bit length of distance - 1
inline constexpr int kMaxCodeLength = 16;
} // namespace dc1

class LzhBitWriter;

class LzhCompressorState {
public:
    // Work of the match finder since creation: lookups that searched, chain entries visited,
    // most in one lookup.
    struct MatchStats {
        std::uint64_t lookups = 0;
        std::uint64_t steps = 0;
        std::uint32_t maxSteps = 0;
    };
    const MatchStats& match_stats() const { return stats_; }

    // The match finder's prefix lengths, and the hash widths of their chains' heads.
    static constexpr int kLevels = 4;
    static constexpr int kLevelLength[kLevels] = {3, 4, 8, 32};
    static constexpr int kHeadBits[kLevels] = {13, 13, 11, 11};

    // Payload length (message length field included), or cbIn + 1 when the payload would
    // not be shorter than cbIn or would not fit cbOutMax. cbIn must be 1..4,096.
    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax);

private:
    struct Item {
        std::uint16_t sym;  // literal byte, or match length + 253
        std::uint16_t dist; // distance - 1 of a match
    };

    // With search, the longest earlier match at pos (0 if shorter than 3), the nearest of
    // equally long ones; without, 0. Either way pos joins the finder.
    int Lookup(const std::uint8_t* text, int n, int pos, int& dist, bool search);
    void Parse(const std::uint8_t* text, int n);
    void CountLengthCode();
    bool WriteBlock(LzhBitWriter& bw) const;

    // The match finder's chains, one per prefix length: the newest position + 1 per hash (0
    // none; cleared for every message), and the next older one per position (kNoPos none).
    static constexpr std::uint16_t kNoPos = 0xFFFF;
    static constexpr int kWidestHead = 13;
    static_assert(kHeadBits[0] <= kWidestHead && kHeadBits[1] <= kWidestHead &&
                  kHeadBits[2] <= kWidestHead && kHeadBits[3] <= kWidestHead);
    std::uint16_t head_[kLevels][1 << kWidestHead] = {};
    std::uint16_t prev_[cbBufMaxType1][kLevels] = {};
    MatchStats stats_;
    Item items_[cbBufMaxType1] = {};
    int nItems_ = 0;
    std::uint16_t cFreq_[dc1::kNC] = {};
    std::uint64_t cUsed_[(dc1::kNC + 63) / 64] = {}; // literal/length symbols with a frequency
    std::uint16_t pFreq_[dc1::kNP] = {};
    std::uint16_t tFreq_[dc1::kNT] = {};
    std::uint8_t cLen_[dc1::kNC] = {};
    std::uint8_t pLen_[dc1::kNP] = {};
    std::uint8_t tLen_[dc1::kNT] = {};
    std::uint16_t cCode_[dc1::kNC] = {};
    std::uint16_t pCode_[dc1::kNP] = {};
    std::uint16_t tCode_[dc1::kNT] = {};
    int cSingle_ = 0; // symbol of a single-symbol code, or -1
    int pSingle_ = 0;
    int tSingle_ = 0;
};

// Table-driven decoder of one canonical code with lengths up to 16 bits.
template <int NSym, int TableBits> class LzhDecoder {
public:
    // A code of one symbol, sent in 0 bits.
    void SetSingle(int sym);
    // A canonical code from its lengths; used lists the symbols of non-zero length in order,
    // count the number of symbols of each length 1..16 (indexed by length), and rank for each
    // used symbol the number of used ones before it with the same length.
    DcStatus Build(const std::uint8_t* len, const std::uint16_t* used, int nUsed,
                   const std::uint16_t* count, const std::uint16_t* rank);
    // The symbol at the top of window, whose top 16 bits must be valid; n receives its length.
    int Decode(std::uint64_t window, int& n) const { return Decode(window, window, n); }
    // The same, the table indexed by head, the same bits of which at least TableBits are
    // valid, so that the look-up need not wait for a refill of window.
    int Decode(std::uint64_t head, std::uint64_t window, int& n) const {
        const unsigned e = table_[head >> (64 - bits_)];
        if (e == kLong) return DecodeLong(window, n);
        n = static_cast<int>(e & 15);
        return static_cast<int>(e >> 4);
    }

    // Index width of the table; a code of one symbol has it 1 and its entries take 0 bits.
    int bits() const { return bits_; }
    bool single() const { return single_; }
    // The symbols of length l (1..bits()) in code order, how many, and the first table
    // entry of the first of them; each takes 2^(bits() - l) entries.
    const std::uint16_t* symbols(int l) const { return sorted_ + first_[l]; }
    int count(int l) const {
        return static_cast<int>((start_[l + 1] - start_[l]) >> (dc1::kMaxCodeLength - l));
    }
    std::uint32_t tableStart(int l) const { return start_[l] >> (dc1::kMaxCodeLength - bits_); }
    // The table and the shift that indexes it, for a loop that keeps them in registers.
    const std::uint16_t* table() const { return table_; }
    int shift() const { return 64 - bits_; }
    // A table entry of a code longer than the table.
    static constexpr std::uint16_t kLong = 0xFFFF;
    int DecodeLong(std::uint64_t window, int& n) const;

private:
    int bits_ = 1; // table index width, 1..TableBits
    bool single_ = false;
    std::uint16_t table_[1 << TableBits] = {};          // symbol << 4 | length, or kLong
    std::uint32_t start_[dc1::kMaxCodeLength + 2] = {}; // first code per length, left-aligned
    std::uint16_t first_[dc1::kMaxCodeLength + 1] = {}; // index in sorted_ per length
    std::uint16_t sorted_[NSym + 1] = {};               // symbols by length, then value; one spare
};

class LzhExpanderState {
public:
    // Expands one payload into out; length receives the message length.
    DcStatus Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                    std::size_t cbOutMax, std::size_t& length);

private:
    template <class Reader> DcStatus ReadHeader(Reader& br);
    // The whole-item table of a block (see dc1.cpp) and its parts.
    void BuildItems();
    void PositionsAt(int r, std::uint32_t* at) const;
    template <class Reader>
    bool FastItems(Reader& r, std::uint8_t* out, std::size_t& written, unsigned& items,
                   std::size_t msgLen, std::size_t cbOutMax) const;
    template <class Reader>
    bool SlowItem(Reader& r, std::uint8_t* out, std::size_t& written, std::size_t msgLen,
                  std::size_t cbOutMax) const;
    std::size_t CopyApart(std::uint64_t window, std::size_t dist, std::uint8_t* out,
                          std::size_t written, std::size_t msgLen, std::size_t cbOutMax) const;

    std::uint32_t items_[1 << 12] = {};
    std::uint32_t scratch_[1 << 12] = {}; // second literals, then positions, 2^11 entries each

    std::uint8_t cLen_[dc1::kNC] = {};
    std::uint8_t ptLen_[dc1::kNT] = {};
    LzhDecoder<dc1::kNC, 12> c_;
    LzhDecoder<dc1::kNT, 8> t_;
    LzhDecoder<dc1::kNP, 8> p_;
};
