// The codec-1 expander as it was before the whole-item table, frozen: the reference of the
// differential tests and of the expander fuzzer on damaged blocks.

#include "dc_oracle_expander.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace dcoracle {
namespace {

constexpr int kNC = 510;
constexpr int kNT = 19;
constexpr int kNP = 13;
constexpr int kMaxCodeLength = 16;

// Reads bits most significant first; bits past the end of the stream read as 0. The
// buffer's top bits are the next ones; at least 56 are valid after a refill.
class BitReader {
public:
    BitReader(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}

    std::uint32_t Peek16() {
        Ensure(16);
        return static_cast<std::uint32_t>(acc_ >> 48);
    }
    // Tops the buffer up unless it holds n (at most 56) bits already.
    void Ensure(int n) {
        if (bits_ < n) Refill();
    }
    std::uint64_t window() const { return acc_; }
    // Makes sure of the next n (at most 56) bits and returns the buffer as it was before,
    // whose top bits, as many as the caller knew to be there, a table look-up may take
    // without waiting on the refill. While whole words remain the refill takes no branch.
    std::uint64_t TopUp(int n) {
        const std::uint64_t before = acc_;
        if (Wide()) {
            RefillWide();
            return before;
        }
        Ensure(n);
        return acc_;
    }
    void Skip(int n) {
        acc_ <<= n;
        bits_ -= n;
    }
    std::uint32_t Get(int n) {
        if (n == 0) return 0;
        Ensure(n);
        auto v = static_cast<std::uint32_t>(acc_ >> (64 - n));
        Skip(n);
        return v;
    }

private:
    bool Wide() const { return end_ - p_ >= 8; }
    void RefillWide() {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        acc_ |= v >> bits_;
        p_ += (63 - bits_) >> 3;
        bits_ |= 56;
    }
    void Refill() {
        if (Wide()) {
            RefillWide();
            return;
        }
        while (bits_ <= 56) {
            std::uint64_t b = p_ < end_ ? *p_++ : 0;
            acc_ |= b << (56 - bits_);
            bits_ += 8;
        }
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
};

template <int NSym, int TableBits> class LzhDecoder {
public:
    void SetSingle(int sym);
    ::DcStatus Build(const std::uint8_t* len, const std::uint16_t* used, int nUsed,
                     const std::uint16_t* count, const std::uint16_t* rank);
    int Decode(std::uint64_t window, int& n) const {
        const unsigned e = table_[window >> (64 - bits_)];
        if (e == kLong) return DecodeLong(window, n);
        n = static_cast<int>(e & 15);
        return static_cast<int>(e >> 4);
    }
    const std::uint16_t* table() const { return table_; }
    int shift() const { return 64 - bits_; }
    static constexpr std::uint16_t kLong = 0xFFFF;
    int DecodeLong(std::uint64_t window, int& n) const;

private:
    int bits_ = 1;
    std::uint16_t table_[1 << TableBits] = {};
    std::uint32_t start_[kMaxCodeLength + 2] = {};
    std::uint16_t first_[kMaxCodeLength + 1] = {};
    std::uint16_t sorted_[NSym + 1] = {};
};

class LzhExpanderState {
public:
    ::DcStatus Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                      std::size_t cbOutMax, std::size_t& length);

private:
    template <class Reader>::DcStatus ReadHeader(Reader& br);

    std::uint8_t cLen_[kNC] = {};
    std::uint8_t ptLen_[kNT] = {};
    LzhDecoder<kNC, 12> c_;
    LzhDecoder<kNT, 8> t_;
    LzhDecoder<kNP, 8> p_;
};

template <int NSym, int TableBits> void LzhDecoder<NSym, TableBits>::SetSingle(int sym) {
    // One bit wide, so that the index shift stays below 64; both entries take 0 bits.
    bits_ = 1;
    table_[0] = table_[1] = static_cast<std::uint16_t>(sym << 4);
}

// The table covers the first min(longest, TableBits) bits; only the used symbols are visited.
// They are sorted by length (the order of their codes), so that every length fills its part
// of the table with one kind of store.
template <int NSym, int TableBits>
::DcStatus LzhDecoder<NSym, TableBits>::Build(const std::uint8_t* len, const std::uint16_t* used,
                                              int nUsed, const std::uint16_t* count,
                                              const std::uint16_t* rank) {
    int longest = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l)
        if (count[l]) longest = l;
    // The rows up to the longest length; the longer ones start where all codes end.
    start_[1] = 0;
    std::uint16_t idx = 0;
    for (int l = 1; l <= longest; ++l) {
        first_[l] = idx;
        start_[l + 1] = start_[l] + (std::uint32_t{count[l]} << (kMaxCodeLength - l));
        idx = static_cast<std::uint16_t>(idx + count[l]);
    }
    for (int l = longest + 1; l <= kMaxCodeLength; ++l)
        start_[l + 1] = start_[longest + 1];
    if (start_[kMaxCodeLength + 1] != (1u << kMaxCodeLength)) return ::DcStatus::LzhIncomplete;
    for (int k = 0; k < nUsed; ++k)
        sorted_[first_[len[used[k]]] + rank[k]] = used[k];

    bits_ = std::min(longest, TableBits);
    const int shift = kMaxCodeLength - bits_;
    for (int l = 1; l <= bits_; ++l) {
        const std::uint16_t* sym = sorted_ + first_[l];
        std::uint16_t* at = table_ + (start_[l] >> shift);
        const std::uint32_t span = 1u << (bits_ - l);
        if (span >= 4) {
            // Four entries per store: spans are powers of two, aligned to their size.
            for (std::uint32_t k = 0; k < count[l]; ++k, at += span) {
                std::uint64_t e4 = (sym[k] << 4 | l) * 0x0001000100010001ull;
                for (std::uint32_t i = 0; i < span; i += 4)
                    std::memcpy(at + i, &e4, sizeof e4);
            }
        } else {
            for (std::uint32_t k = 0; k < count[l]; ++k, at += span) {
                at[0] = static_cast<std::uint16_t>(sym[k] << 4 | l);
                at[span - 1] = at[0];
            }
        }
    }
    if (longest > TableBits)
        std::fill(table_ + (start_[TableBits + 1] >> shift), table_ + (1 << TableBits), kLong);
    return ::DcStatus::Ok;
}

template <int NSym, int TableBits>
int LzhDecoder<NSym, TableBits>::DecodeLong(std::uint64_t window, int& n) const {
    const auto v = static_cast<std::uint32_t>(window >> 48);
    int l = TableBits + 1;
    while (l < kMaxCodeLength && v >= start_[l + 1])
        ++l;
    n = l;
    return sorted_[first_[l] + ((v - start_[l]) >> (kMaxCodeLength - l))];
}

// Lengths of the code-length or position code (special: see WriteLengths), then its table.
template <class Reader, class Decoder>
::DcStatus ReadLengths(Reader& br, int nn, int nbit, int special, std::uint8_t* len, Decoder& dec) {
    int n = static_cast<int>(br.Get(nbit));
    if (n == 0) {
        int c = static_cast<int>(br.Get(nbit));
        if (c >= nn) return ::DcStatus::LzhSymbol;
        std::fill(len, len + nn, 0);
        dec.SetSingle(c);
        return ::DcStatus::Ok;
    }
    if (n > nn) return ::DcStatus::LzhCount;
    std::uint16_t used[kNT];
    std::uint16_t rank[kNT];
    std::uint16_t count[kMaxCodeLength + 1] = {};
    int nUsed = 0;
    int i = 0;
    while (i < n) {
        std::uint32_t v = br.Peek16();
        int c = static_cast<int>(v >> 13);
        if (c == 7) {
            for (std::uint32_t mask = 1u << 12; mask && (v & mask); mask >>= 1)
                ++c;
            if (c > kMaxCodeLength) return ::DcStatus::LzhCodeLength;
        }
        br.Skip(c < 7 ? 3 : c - 3);
        used[nUsed] = static_cast<std::uint16_t>(i);
        rank[nUsed] = count[c]++;
        nUsed += c != 0;
        len[i++] = static_cast<std::uint8_t>(c);
        if (i == special) {
            int run = static_cast<int>(br.Get(2));
            if (i + run > n) return ::DcStatus::LzhZeroRun;
            while (run-- > 0)
                len[i++] = 0;
        }
    }
    std::fill(len + n, len + nn, 0);
    return dec.Build(len, used, nUsed, count, rank);
}

// Only the lengths of used symbols are stored; the tables never look at the others.
template <class Reader>::DcStatus LzhExpanderState::ReadHeader(Reader& in) {
    Reader br = in; // stays in registers
    ::DcStatus st = ReadLengths(br, kNT, 5, 3, ptLen_, t_);
    if (st != ::DcStatus::Ok) return st;

    int n = static_cast<int>(br.Get(9));
    if (n == 0) {
        int c = static_cast<int>(br.Get(9));
        if (c >= kNC) return ::DcStatus::LzhSymbol;
        c_.SetSingle(c);
    } else {
        if (n > kNC) return ::DcStatus::LzhCount;
        std::uint16_t used[kNC];
        int nUsed = 0;
        // Without a branch on the kind of symbol, which varies too much to guess: symbol 0 is
        // one zero length, 1 and 2 a zero run with 4 or 9 more bits, the others a length.
        // Every symbol writes a length at i, which a run leaves unused; only the last one
        // can run past n.
        std::uint16_t tally[kNT] = {}; // symbols of each kind; length l is kind l + 2
        std::uint16_t rank[kNC];       // of each used symbol among those of its length
        int i = 0;
        while (i < n) {
            br.Ensure(kMaxCodeLength + 9);
            int k;
            const int c = t_.Decode(br.window(), k);
            rank[nUsed] = tally[c]++;
            const int nb = (c == 1) * 4 + (c == 2) * 9;
            const int run = 1 + (c == 1) * 2 + (c == 2) * 19 +
                            static_cast<int>(((br.window() << k) >> 1) >> (63 - nb));
            br.Skip(k + nb);
            used[nUsed] = static_cast<std::uint16_t>(i);
            cLen_[i] = static_cast<std::uint8_t>(c - 2);
            nUsed += c > 2;
            i += run;
        }
        if (i > n) return ::DcStatus::LzhZeroRun;
        st = c_.Build(cLen_, used, nUsed, tally + 2, rank);
        if (st != ::DcStatus::Ok) return st;
    }
    st = ReadLengths(br, kNP, 4, -1, ptLen_, p_);
    in = br;
    return st;
}

// Smallest distance of each position symbol: 1, 2, then 2^(p-1) + 1.
constexpr std::uint16_t kDistBase[kNP] = {1, 2, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049};

::DcStatus LzhExpanderState::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                    std::size_t cbOutMax, std::size_t& length) {
    if (cbIn < 2) return ::DcStatus::LzhLength;
    std::size_t msgLen = in[0] | in[1] << 8;
    if (msgLen == 0 || msgLen > cbBufMaxType1) return ::DcStatus::LzhLength;
    if (msgLen > cbOutMax) return ::DcStatus::OutputCapacity;

    BitReader br(in + 2, in + cbIn);
    std::size_t written = 0;
    while (written < msgLen) {
        unsigned items = br.Get(16);
        if (items == 0) return ::DcStatus::LzhItemCount;
        DcStatus st = ReadHeader(br);
        if (st != ::DcStatus::Ok) return st;

        // The items of the block, with a reader of their own that stays in registers. One
        // refill gives an item's bits: lengths and positions take 16 bits at most each,
        // the position's low bits 11. While whole words remain, every item refills, and
        // the 13 bits or more left by the one before index the table meanwhile.
        constexpr int kItemBits = 2 * kMaxCodeLength + 11;
        BitReader r = br;
        r.Ensure(56);
        const std::uint16_t* const cTable = c_.table();
        const int cShift = c_.shift();
        for (; items > 0 && written < msgLen; --items) {
            const std::uint64_t head = r.TopUp(kItemBits);
            int n;
            int c;
            if (unsigned e = cTable[head >> cShift]; e != c_.kLong) {
                n = static_cast<int>(e & 15);
                c = static_cast<int>(e >> 4);
            } else {
                c = c_.DecodeLong(r.window(), n);
            }
            r.Skip(n);
            if (c < 256) {
                out[written++] = static_cast<std::uint8_t>(c);
                continue;
            }
            std::size_t len = static_cast<std::size_t>(c - 253);
            int p = p_.Decode(r.window(), n);
            r.Skip(n);
            // The low bits of distance - 1 below its implied top bit; none for p = 0 and 1.
            const int extra = p > 1 ? p - 1 : 0;
            std::size_t dist = kDistBase[p] + ((r.window() >> 1) >> (63 - extra));
            r.Skip(extra);
            if (dist > written) return ::DcStatus::LzhDistance;
            len = std::min(len, msgLen - written);
            const std::uint8_t* src = out + written - dist;
            std::uint8_t* dst = out + written;
            if (dist >= 16 && written + len + 16 <= cbOutMax) {
                // Sixteen bytes a step; the source stays at least a step behind.
                for (std::size_t k = 0; k < len; k += 16) {
                    std::uint8_t v[16];
                    std::memcpy(v, src + k, 16);
                    std::memcpy(dst + k, v, 16);
                }
            } else if (dist >= 8 && written + len + 8 <= cbOutMax) {
                // Whole words; the source stays at least one word behind.
                for (std::size_t k = 0; k < len; k += 8)
                    std::memcpy(dst + k, src + k, 8);
            } else {
                for (std::size_t k = 0; k < len; ++k)
                    dst[k] = src[k];
            }
            written += len;
        }
        br = r;
    }
    length = msgLen;
    return ::DcStatus::Ok;
}

} // namespace

::DcStatus LzhExpand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                     std::size_t cbOutMax, std::size_t& length) {
    auto state = std::make_unique<LzhExpanderState>();
    return state->Expand(in, cbIn, out, cbOutMax, length);
}

} // namespace dcoracle
