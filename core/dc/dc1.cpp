#include "dc1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace dc1;

// Appends bits most significant first; a byte past the limit clears ok. Whole bytes go out
// four at a time; Flush writes the rest of them.
class LzhBitWriter {
public:
    LzhBitWriter(std::uint8_t* out, std::size_t count, std::size_t limit)
        : out_(out), count_(count), limit_(limit) {}

    // n is 0..16.
    void Put(int n, unsigned v) {
        acc_ = (acc_ << n) | (v & ((1u << n) - 1));
        bits_ += n;
        if (bits_ < 32) return;
        bits_ -= 32;
        const auto w = static_cast<std::uint32_t>(acc_ >> bits_);
        if (count_ + 4 <= limit_) {
            const std::uint8_t b[4] = {
                static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
            std::memcpy(out_ + count_, b, 4);
            count_ += 4;
        } else {
            for (int k = 24; k >= 0; k -= 8)
                Byte(static_cast<std::uint8_t>(w >> k));
        }
    }
    void Flush() {
        while (bits_ >= 8) {
            bits_ -= 8;
            Byte(static_cast<std::uint8_t>(acc_ >> bits_));
        }
    }
    bool ok() const { return ok_; }
    std::size_t count() const { return count_; }

private:
    void Byte(std::uint8_t b) {
        if (count_ < limit_)
            out_[count_++] = b;
        else
            ok_ = false;
    }

    std::uint8_t* out_;
    std::size_t count_;
    std::size_t limit_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    bool ok_ = true;
};

namespace {

int BitLength(unsigned v) {
    return static_cast<int>(std::bit_width(v));
}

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

    // Whether a whole word remains, and the refill from it, which leaves all 64 bits of the
    // buffer stream bits (at least 56 counted), for loops that refill on their own.
    bool Wide() const { return end_ - p_ >= 8; }
    void RefillWide() {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        acc_ |= v >> bits_;
        p_ += (63 - bits_) >> 3;
        bits_ |= 56;
    }

private:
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

// Calls f for every symbol below n whose bit is set in used, in increasing order.
template <class F> void ForEachUsed(const std::uint64_t* used, int n, F f) {
    for (int k = 0; k * 64 < n; ++k)
        for (std::uint64_t m = used[k]; m; m &= m - 1)
            f(k * 64 + std::countr_zero(m));
}

// The set bits of the symbols with a frequency.
template <std::size_t N> void MarkUsed(const std::uint16_t (&freq)[N], std::uint64_t* used) {
    std::fill(used, used + (N + 63) / 64, 0);
    for (std::size_t i = 0; i < N; ++i)
        used[i / 64] |= std::uint64_t{freq[i] != 0} << (i % 64);
}

// Builds a length-limited canonical Huffman code over the n symbols, of which used marks those
// with a frequency. Returns the symbol of the
// single-symbol form when fewer than two symbols are used (0 when none is), else -1.
//
// Tie rule: nodes are taken by frequency, then by node number (leaves are 0..n-1, joined
// nodes are numbered from n upwards in order of creation), the lower number first, as from
// a heap ordered by both. Leaves are ranked in the order in which they are taken; the
// longest lengths go to the leaves ranked first. Joined nodes are made in that order too, so
// the leaves sorted once and a queue of the joined nodes give the same sequence as a heap.
int MakeCode(int n, const std::uint16_t* freq, const std::uint64_t* used, std::uint8_t* len,
             std::uint16_t* code) {
    std::fill(len, len + n, 0);
    std::fill(code, code + n, 0);
    // Keys: frequency above the node number, so that one comparison orders both.
    constexpr int kNodeBits = 10;
    static_assert(2 * kNC <= 1 << kNodeBits);
    constexpr std::uint32_t kNodeMask = (1u << kNodeBits) - 1;
    std::uint32_t leaves[kNC];
    int last = -1;
    int nUsed = 0;
    ForEachUsed(used, n, [&](int i) {
        leaves[nUsed++] =
            static_cast<std::uint32_t>(freq[i]) << kNodeBits | static_cast<std::uint32_t>(i);
        last = i;
    });
    if (nUsed < 2) return last < 0 ? 0 : last;
    // Symbols past the last used one play no part: joined nodes are numbered from there on.
    n = last + 1;
    // By frequency, a digit at a time; the leaves come in symbol order and every pass keeps
    // the order of equal digits, so they end up in key order.
    std::uint32_t maxKey = 0;
    for (int k = 0; k < nUsed; ++k)
        maxKey = std::max(maxKey, leaves[k]);
    constexpr int kDigitBits = 7;
    for (int shift = kNodeBits; maxKey >> shift; shift += kDigitBits) {
        int start[(1 << kDigitBits) + 1] = {};
        auto digit = [&](std::uint32_t key) { return (key >> shift) & ((1u << kDigitBits) - 1); };
        for (int k = 0; k < nUsed; ++k)
            ++start[digit(leaves[k]) + 1];
        for (int d = 1; d <= 1 << kDigitBits; ++d)
            start[d] += start[d - 1];
        std::uint32_t sorted[kNC];
        for (int k = 0; k < nUsed; ++k)
            sorted[start[digit(leaves[k])]++] = leaves[k];
        std::copy(sorted, sorted + nUsed, leaves);
    }

    std::uint32_t joined[kNC]; // keys of the joined nodes, in order of creation
    std::uint16_t kids[kNC][2];
    int nJoined = 0;
    int nextLeaf = 0;
    int nextJoined = 0;
    auto take = [&]() {
        if (nextLeaf < nUsed && (nextJoined == nJoined || leaves[nextLeaf] < joined[nextJoined]))
            return leaves[nextLeaf++];
        return joined[nextJoined++];
    };
    for (int k = 1; k < nUsed; ++k) {
        const std::uint32_t ki = take();
        const std::uint32_t kj = take();
        kids[nJoined][0] = static_cast<std::uint16_t>(ki & kNodeMask);
        kids[nJoined][1] = static_cast<std::uint16_t>(kj & kNodeMask);
        joined[nJoined] = ((ki >> kNodeBits) + (kj >> kNodeBits)) << kNodeBits |
                          static_cast<std::uint32_t>(n + nJoined);
        ++nJoined;
    }

    // Leaves per depth, depths over 16 counted as 16; the root is the last node joined.
    int lenCount[kMaxCodeLength + 1] = {};
    std::uint16_t depth[kNC];
    depth[nJoined - 1] = 0;
    for (int k = nJoined - 1; k >= 0; --k) {
        const auto d = static_cast<std::uint16_t>(depth[k] + 1);
        for (const std::uint16_t kid : kids[k]) {
            if (kid >= n)
                depth[kid - n] = d;
            else
                ++lenCount[std::min<int>(d, kMaxCodeLength)];
        }
    }
    std::uint32_t cum = 0;
    for (int i = kMaxCodeLength; i > 0; --i)
        cum += static_cast<std::uint32_t>(lenCount[i]) << (kMaxCodeLength - i);
    while (cum > (1u << kMaxCodeLength)) {
        --lenCount[kMaxCodeLength];
        for (int i = kMaxCodeLength - 1; i > 0; --i) {
            if (lenCount[i]) {
                --lenCount[i];
                lenCount[i + 1] += 2;
                break;
            }
        }
        --cum;
    }
    int k = 0;
    for (int i = kMaxCodeLength; i > 0; --i)
        for (int c = lenCount[i]; c > 0; --c)
            len[leaves[k++] & kNodeMask] = static_cast<std::uint8_t>(i);

    // Canonical codes: by increasing length, within a length by increasing symbol.
    // Unused symbols (length 0) take the count of length 0, which nothing reads.
    std::uint32_t next[kMaxCodeLength + 2] = {};
    for (int i = 1; i <= kMaxCodeLength; ++i)
        next[i + 1] = (next[i] + static_cast<std::uint32_t>(lenCount[i])) << 1;
    ForEachUsed(used, n, [&](int i) { code[i] = static_cast<std::uint16_t>(next[len[i]]++); });
    return -1;
}

} // namespace

namespace {

// Bytes that agree at a and b, at most max; reads nothing at or past b + max (a is before b).
int MatchLength(const std::uint8_t* a, const std::uint8_t* b, int max) {
    int l = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; l + 8 <= max; l += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + l, 8);
            std::memcpy(&y, b + l, 8);
            if (x != y) return l + std::countr_zero(x ^ y) / 8;
        }
    }
    while (l < max && a[l] == b[l])
        ++l;
    return l;
}

} // namespace

namespace {

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Hash of the first kLevelLength[level] bytes at p, which must all be there, from at most
// their first and last eight: equal prefixes hash alike.
unsigned PrefixHash(const std::uint8_t* p, int level) {
    const int len = LzhCompressorState::kLevelLength[level];
    const int bits = LzhCompressorState::kHeadBits[level];
    if (len < 4) return ((p[0] | p[1] << 8 | p[2] << 16) * 2654435761u) >> (32 - bits);
    if (len < 8) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return (v * 2246822519u) >> (32 - bits);
    }
    std::uint64_t h =
        Load64(p) * 0x9E3779B97F4A7C15ull ^ Load64(p + len - 8) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<unsigned>(h >> (64 - bits));
}

} // namespace

// The match finder: for each of a few prefix lengths, chains of the earlier positions whose
// prefix of that length hashes alike, newest first. Every earlier position that shares at
// least kLevelLength[j] bytes with the current one lies in its level-j chain, which holds far
// fewer positions than the shorter levels' chains. So the walk looks for matches of 4 bytes
// or more in the 4-byte chain, and goes on in a longer prefix's chain as soon as the best
// match has reached that prefix (from the match itself, the chains' newer positions having
// been seen already) or is one byte short of it (from the chain's head). Only when there is
// no match of 4 bytes does it look for one of 3, whose first is the nearest. Newest first
// and only strictly longer matches replacing the best, it finds the longest match and the
// nearest of equally long ones.
int LzhCompressorState::Lookup(const std::uint8_t* text, int n, int pos, int& dist, bool search) {
    const int left = n - pos;
    if (left < kMinMatch) return 0;
    const std::uint8_t* cur = text + pos;
    std::uint16_t heads[kLevels];
    auto insert = [&](int level, unsigned h) {
        heads[level] = static_cast<std::uint16_t>(head_[level][h] - 1);
        prev_[pos][level] = heads[level];
        head_[level][h] = static_cast<std::uint16_t>(pos + 1);
    };
    int levels = 0;
    if (std::endian::native == std::endian::little && left >= kLevelLength[kLevels - 1]) {
        // The hashes of PrefixHash, from two loads.
        static_assert(kLevels == 4 && kLevelLength[2] == 8);
        const std::uint64_t w = Load64(cur);
        const auto w32 = static_cast<std::uint32_t>(w);
        const std::uint64_t wa = w * 0x9E3779B97F4A7C15ull;
        insert(0, ((w32 & 0xFFFFFF) * 2654435761u) >> (32 - kHeadBits[0]));
        insert(1, (w32 * 2246822519u) >> (32 - kHeadBits[1]));
        insert(2, static_cast<unsigned>((wa ^ w * 0xC2B2AE3D27D4EB4Full) >> (64 - kHeadBits[2])));
        insert(3, static_cast<unsigned>(
                      (wa ^ Load64(cur + kLevelLength[3] - 8) * 0xC2B2AE3D27D4EB4Full) >>
                      (64 - kHeadBits[3])));
        levels = kLevels;
    } else {
        for (; levels < kLevels && kLevelLength[levels] <= left; ++levels)
            insert(levels, PrefixHash(cur, levels));
    }
    if (!search) return 0;

    const int maxLen = std::min(kMaxMatch, left);
    std::uint32_t steps = 0;
    int best = kMinMatch;
    if (levels > 1) {
        int level = 1;
        for (std::uint16_t c = heads[1]; c != kNoPos;) {
            ++steps;
            const std::uint8_t* cand = text + c;
            if (cand[best] == cur[best] && cand[best - 1] == cur[best - 1] && cand[0] == cur[0]) {
                int l = MatchLength(cand, cur, maxLen);
                if (l > best) {
                    best = l;
                    dist = pos - c;
                    if (l == maxLen) break;
                    while (level + 1 < levels && kLevelLength[level + 1] <= best)
                        ++level;
                    if (level + 1 < levels && kLevelLength[level + 1] == best + 1) {
                        c = heads[++level];
                        continue;
                    }
                }
            }
            c = prev_[c][level];
        }
    }
    if (best == kMinMatch) {
        best = 0;
        for (std::uint16_t c = heads[0]; c != kNoPos; c = prev_[c][0]) {
            ++steps;
            if (std::memcmp(text + c, cur, kMinMatch) == 0) {
                best = kMinMatch;
                dist = pos - c;
                break;
            }
        }
    }
    ++stats_.lookups;
    stats_.steps += steps;
    stats_.maxSteps = std::max(stats_.maxSteps, steps);
    return best;
}

// Greedy parse with one step of lazy matching over the message alone: a match is the
// longest one (at most 256 bytes, never past the end), the nearest among equally long ones.
void LzhCompressorState::Parse(const std::uint8_t* text, int n) {
    nItems_ = 0;
    auto literal = [&](std::uint8_t b) {
        items_[nItems_++] = {b, 0};
        ++cFreq_[b];
        cUsed_[b / 64] |= std::uint64_t{1} << (b % 64);
    };
    auto match = [&](int len, int dist) {
        auto sym = static_cast<std::uint16_t>(len + 253);
        items_[nItems_++] = {sym, static_cast<std::uint16_t>(dist - 1)};
        ++cFreq_[sym];
        cUsed_[sym / 64] |= std::uint64_t{1} << (sym % 64);
        ++pFreq_[BitLength(static_cast<unsigned>(dist - 1))];
    };

    for (int level = 0; level < kLevels; ++level)
        std::fill_n(head_[level], 1 << kHeadBits[level], 0);
    int pos = 0;
    int dist = 0;
    int len = Lookup(text, n, 0, dist, true);
    while (pos < n) {
        int lastLen = len;
        int lastDist = dist;
        ++pos;
        len = 0;
        if (pos < n) len = Lookup(text, n, pos, dist, true);
        if (len > lastLen || lastLen < kMinMatch) {
            literal(text[pos - 1]);
            continue;
        }
        match(lastLen, lastDist);
        for (int k = 1; k < lastLen; ++k) {
            ++pos;
            len = 0;
            if (pos < n) len = Lookup(text, n, pos, dist, k == lastLen - 1);
        }
    }
}

namespace {

// Literal/length lengths sent: up to the last used symbol.
int SentLiteralLengths(const std::uint64_t* used) {
    for (int k = (kNC + 63) / 64 - 1; k >= 0; --k)
        if (used[k]) return k * 64 + 63 - std::countl_zero(used[k]) + 1;
    return 0;
}

// The literal/length lengths as code-length symbols: emit(symbol, extra bits, extra value).
// A zero run of 1 or 2 is sent as symbols 0, of 3 to 18 as symbol 1, of 19 as 0 and 1 (18),
// of 20 or more as symbol 2; a length k as symbol k + 2. Only the used symbols are visited,
// the zero runs being the gaps between them.
template <class Emit>
void ForEachLengthSymbol(const std::uint8_t* cLen, const std::uint64_t* used, Emit emit) {
    int next = 0; // first symbol not yet sent
    ForEachUsed(used, kNC, [&](int i) {
        const int count = i - next;
        if (count == 0) {
        } else if (count <= 2) {
            for (int c = 0; c < count; ++c)
                emit(0, 0, 0);
        } else if (count <= 18) {
            emit(1, 4, count - 3);
        } else if (count == 19) {
            emit(0, 0, 0);
            emit(1, 4, 15);
        } else {
            emit(2, 9, count - 20);
        }
        emit(cLen[i] + 2, 0, 0);
        next = i + 1;
    });
}

} // namespace

// Frequencies of the code-length code: the literal/length lengths as they will be sent.
void LzhCompressorState::CountLengthCode() {
    std::fill(std::begin(tFreq_), std::end(tFreq_), 0);
    ForEachLengthSymbol(cLen_, cUsed_, [this](int sym, int, int) { ++tFreq_[sym]; });
}

namespace {

// Lengths of the code-length or position code; special is the index after which a 2-bit
// zero run follows, or -1.
void WriteLengths(LzhBitWriter& bw, const std::uint8_t* len, int n, int nbit, int special) {
    while (n > 0 && len[n - 1] == 0)
        --n;
    bw.Put(nbit, static_cast<unsigned>(n));
    for (int i = 0; i < n;) {
        int k = len[i++];
        if (k <= 6)
            bw.Put(3, static_cast<unsigned>(k));
        else
            bw.Put(k - 3, (1u << (k - 3)) - 2);
        if (i == special) {
            int stop = std::min(6, n);
            while (i < stop && len[i] == 0)
                ++i;
            bw.Put(2, static_cast<unsigned>(i - 3));
        }
    }
}

} // namespace

bool LzhCompressorState::WriteBlock(LzhBitWriter& bw) const {
    bw.Put(16, static_cast<unsigned>(nItems_));
    if (cSingle_ < 0) {
        if (tSingle_ < 0) {
            WriteLengths(bw, tLen_, kNT, 5, 3);
        } else {
            bw.Put(5, 0);
            bw.Put(5, static_cast<unsigned>(tSingle_));
        }
        bw.Put(9, static_cast<unsigned>(SentLiteralLengths(cUsed_)));
        ForEachLengthSymbol(cLen_, cUsed_, [&](int sym, int bits, int extra) {
            bw.Put(tLen_[sym], tCode_[sym]);
            if (bits) bw.Put(bits, static_cast<unsigned>(extra));
        });
    } else {
        bw.Put(5, 0);
        bw.Put(5, 0);
        bw.Put(9, 0);
        bw.Put(9, static_cast<unsigned>(cSingle_));
    }
    if (pSingle_ < 0) {
        WriteLengths(bw, pLen_, kNP, 4, -1);
    } else {
        bw.Put(4, 0);
        bw.Put(4, static_cast<unsigned>(pSingle_));
    }
    // The items through a writer of their own, whose state stays in registers.
    LzhBitWriter w = bw;
    for (int i = 0; i < nItems_ && w.ok(); ++i) {
        const Item& it = items_[i];
        w.Put(cLen_[it.sym], cCode_[it.sym]);
        if (it.sym < 256) continue;
        int c = BitLength(it.dist);
        w.Put(pLen_[c], pCode_[c]);
        if (c > 1) w.Put(c - 1, it.dist);
    }
    bw = w;
    bw.Put(7, 0);
    bw.Flush();
    return bw.ok();
}

std::size_t LzhCompressorState::Compress(const std::uint8_t* in, std::size_t cbIn,
                                         std::uint8_t* out, std::size_t cbOutMax) {
    if (cbIn == 0 || cbIn > cbBufMaxType1 || cbOutMax < 2) return cbIn + 1;
    // The smallest payload: length, item count, three single-symbol codes (52 bits in all).
    constexpr std::size_t kSmallestPayload = 2 + (16 + 10 + 18 + 8 + 7) / 8;
    if (cbIn < kSmallestPayload) return cbIn + 1;
    int n = static_cast<int>(cbIn);
    out[0] = static_cast<std::uint8_t>(cbIn);
    out[1] = static_cast<std::uint8_t>(cbIn >> 8);

    std::fill(std::begin(cFreq_), std::end(cFreq_), 0);
    std::fill(std::begin(cUsed_), std::end(cUsed_), 0);
    std::fill(std::begin(pFreq_), std::end(pFreq_), 0);
    Parse(in, n);
    std::uint64_t pUsed[1];
    MarkUsed(pFreq_, pUsed);
    cSingle_ = MakeCode(kNC, cFreq_, cUsed_, cLen_, cCode_);
    tSingle_ = 0;
    if (cSingle_ < 0) {
        CountLengthCode();
        std::uint64_t tUsed[1];
        MarkUsed(tFreq_, tUsed);
        tSingle_ = MakeCode(kNT, tFreq_, tUsed, tLen_, tCode_);
    }
    pSingle_ = MakeCode(kNP, pFreq_, pUsed, pLen_, pCode_);

    LzhBitWriter bw(out, 2, std::min(cbIn, cbOutMax));
    if (!WriteBlock(bw)) return cbIn + 1;
    return bw.count();
}

template <int NSym, int TableBits> void LzhDecoder<NSym, TableBits>::SetSingle(int sym) {
    // One bit wide, so that the index shift stays below 64; both entries take 0 bits.
    bits_ = 1;
    single_ = true;
    table_[0] = table_[1] = static_cast<std::uint16_t>(sym << 4);
}

// The table covers the first min(longest, TableBits) bits; only the used symbols are visited.
// They are sorted by length (the order of their codes), so that every length fills its part
// of the table with one kind of store.
template <int NSym, int TableBits>
DcStatus LzhDecoder<NSym, TableBits>::Build(const std::uint8_t* len, const std::uint16_t* used,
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
    if (start_[kMaxCodeLength + 1] != (1u << kMaxCodeLength)) return DcStatus::LzhIncomplete;
    for (int k = 0; k < nUsed; ++k)
        sorted_[first_[len[used[k]]] + rank[k]] = used[k];

    bits_ = std::min(longest, TableBits);
    single_ = false;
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
    return DcStatus::Ok;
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

namespace {

// Lengths of the code-length or position code (special: see WriteLengths), then its table.
template <class Reader, class Decoder>
DcStatus ReadLengths(Reader& br, int nn, int nbit, int special, std::uint8_t* len, Decoder& dec) {
    int n = static_cast<int>(br.Get(nbit));
    if (n == 0) {
        int c = static_cast<int>(br.Get(nbit));
        if (c >= nn) return DcStatus::LzhSymbol;
        std::fill(len, len + nn, 0);
        dec.SetSingle(c);
        return DcStatus::Ok;
    }
    if (n > nn) return DcStatus::LzhCount;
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
            if (c > kMaxCodeLength) return DcStatus::LzhCodeLength;
        }
        br.Skip(c < 7 ? 3 : c - 3);
        used[nUsed] = static_cast<std::uint16_t>(i);
        rank[nUsed] = count[c]++;
        nUsed += c != 0;
        len[i++] = static_cast<std::uint8_t>(c);
        if (i == special) {
            int run = static_cast<int>(br.Get(2));
            if (i + run > n) return DcStatus::LzhZeroRun;
            while (run-- > 0)
                len[i++] = 0;
        }
    }
    std::fill(len + n, len + nn, 0);
    return dec.Build(len, used, nUsed, count, rank);
}

} // namespace

// Only the lengths of used symbols are stored; the tables never look at the others.
template <class Reader> DcStatus LzhExpanderState::ReadHeader(Reader& in) {
    Reader br = in; // stays in registers
    DcStatus st = ReadLengths(br, kNT, 5, 3, ptLen_, t_);
    if (st != DcStatus::Ok) return st;

    int n = static_cast<int>(br.Get(9));
    if (n == 0) {
        int c = static_cast<int>(br.Get(9));
        if (c >= kNC) return DcStatus::LzhSymbol;
        c_.SetSingle(c);
    } else {
        if (n > kNC) return DcStatus::LzhCount;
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
        if (i > n) return DcStatus::LzhZeroRun;
        st = c_.Build(cLen_, used, nUsed, tally + 2, rank);
        if (st != DcStatus::Ok) return st;
    }
    st = ReadLengths(br, kNP, 4, -1, ptLen_, p_);
    in = br;
    return st;
}

namespace {
// Smallest distance of each position symbol: 1, 2, then 2^(p-1) + 1.
constexpr std::uint16_t kDistBase[kNP] = {1, 2, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049};

// An item's bits: lengths and positions take 16 bits at most each, the position's low bits 11.
constexpr int kItemBits = 2 * kMaxCodeLength + 11;

// The whole-item table, indexed by the next 12 bits, holds the common items of a block whole:
// the bits the item uses (its code, and a second literal's code or the position's code and
// low bits), the position symbol << 5, the items it stands for << 9 (1 or 2), the bytes it
// writes << 11 (1..31; 0 for a match longer than 31 bytes or at a distance under 17, which
// are copied apart) and its literal bytes << 16. It is 0 for a code longer than 12 bits and
// a position whose code does not fit; a second literal that does not fit is left out.
constexpr int kFastBits = 12;
constexpr int kFastMatch = 31;
constexpr int kFastMinP = 5;
// Blocks of fewer items are not worth the table.
constexpr unsigned kFastMinItems = 640;
// By position symbol (0 for a literal): the smallest distance, the mask of its low bits and
// whether the item copies.
constexpr std::uint16_t kFastBase[16] = {0, 2, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049, 1};
constexpr std::uint16_t kDistMask[16] = {0, 0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047};
constexpr std::uintptr_t kAll = ~std::uintptr_t{0};
constexpr std::uintptr_t kIsMatch[16] = {0,    kAll, kAll, kAll, kAll, kAll, kAll, kAll,
                                         kAll, kAll, kAll, kAll, kAll, kAll, 0,    0};
// Position symbol 0 (distance 1) as the table holds it.
constexpr int kFastP0 = 13;
// A position entry whose match takes the long way round its copy.
constexpr std::uint32_t kFastLongCopy = 1u << 31;

// Copies 32 bytes from src to dst, 16 at a time, the first two ORed with lit.
inline void Copy32(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t lit) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(a, _mm_cvtsi32_si128(static_cast<int>(lit))));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
#else
    std::uint8_t v[16];
    std::memcpy(v, src, 16);
    v[0] |= static_cast<std::uint8_t>(lit);
    v[1] |= static_cast<std::uint8_t>(lit >> 8);
    std::memcpy(dst, v, 16);
    std::memcpy(v, src + 16, 16);
    std::memcpy(dst + 16, v, 16);
#endif
}

// at[j] = base + add[j] for j < n; where ZeroStays, 0 where add[j] is 0 and no bytes written
// where add[j] has kFastLongCopy.
template <bool ZeroStays>
inline void FillSpan(std::uint32_t* at, std::uint32_t n, std::uint32_t base,
                     const std::uint32_t* add) {
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128i b = _mm_set1_epi32(static_cast<int>(base));
        for (std::uint32_t j = 0; j < n; j += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + j));
            __m128i v = _mm_add_epi32(a, b);
            if constexpr (ZeroStays) {
                v = _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), v);
                v = _mm_andnot_si128(_mm_and_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(31 << 11)),
                                     v);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + j), v);
        }
        return;
    }
#endif
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t v = base + add[j];
        at[j] = !ZeroStays ? v : add[j] == 0 ? 0 : add[j] & kFastLongCopy ? v & ~(31u << 11) : v;
    }
}
} // namespace

namespace {
// Keeps every second entry of n (at least 2) in place, but 0 for those with a length (low
// four bits) over maxLen.
inline void Halve(std::uint32_t* t, std::uint32_t n, std::uint32_t maxLen) {
    std::uint32_t j = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(15);
    const __m128i most = _mm_set1_epi32(static_cast<int>(maxLen));
    for (; 2 * j + 8 <= n; j += 4) {
        const __m128 a =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * j)));
        const __m128 b =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * j + 4)));
        const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i over = _mm_cmpgt_epi32(_mm_and_si128(v, low), most);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + j), _mm_andnot_si128(over, v));
    }
#endif
    for (; 2 * j < n; ++j) {
        const std::uint32_t v = t[2 * j];
        t[j] = (v & 15) > maxLen ? 0 : v;
    }
}
} // namespace

// The position entries of the whole-item table for the r bits that follow a length code:
// each position code of r bits or fewer fills its part, the others are 0.
void LzhExpanderState::PositionsAt(int r, std::uint32_t* at) const {
    const std::uint32_t n = 1u << r;
    auto entry = [](int p, int len) {
        const auto bits = static_cast<std::uint32_t>(len + (p > 1 ? p - 1 : 0));
        if (p >= kFastMinP) return bits | static_cast<std::uint32_t>(p) << 5;
        return bits | static_cast<std::uint32_t>(p == 0 ? kFastP0 : p) << 5 | kFastLongCopy;
    };
    if (p_.single()) {
        std::fill(at, at + n, entry(p_.table()[0] >> 4, 0));
        return;
    }
    std::uint32_t j = 0;
    for (int l = 1; l <= std::min(r, kMaxCodeLength); ++l) {
        const int cnt = p_.count(l);
        const std::uint16_t* sym = p_.symbols(l);
        const std::uint32_t span = n >> l;
        for (int k = 0; k < cnt; ++k, j += span)
            std::fill(at + j, at + j + span, entry(sym[k], l));
    }
    std::fill(at + j, at + n, 0);
}

void LzhExpanderState::BuildItems() {
    if (c_.single()) {
        std::fill(std::begin(items_), std::end(items_), 0);
        return;
    }
    const int bits = c_.bits();
    const std::uint16_t* const ct = c_.table();
    // Codes longer than the table.
    const std::uint32_t longFrom = c_.tableStart(bits + 1) << (kFastBits - bits);
    std::fill(items_ + longFrom, std::end(items_), 0);
    // Second literals at the resolution of the last literal length seen; -1 none yet.
    std::uint32_t* const second = scratch_;
    int secondBits = -1;
    std::uint32_t* const posAt = scratch_ + (1 << (kFastBits - 1));
    for (int l = 1; l <= bits; ++l) {
        const int cnt = c_.count(l);
        if (cnt == 0) continue;
        const int r = kFastBits - l;
        const std::uint32_t span = 1u << r;
        const std::uint16_t* sym = c_.symbols(l);
        std::uint32_t* at = items_ + (c_.tableStart(l) << (kFastBits - bits));
        const int nLit = static_cast<int>(std::lower_bound(sym, sym + cnt, 256) - sym);
        if (nLit > 0) {
            // What a second literal adds, by the bits after the first: looked up for the
            // first literal length, halved from there on.
            if (secondBits < 0) {
                for (std::uint32_t j = 0; j < span; ++j) {
                    const std::uint32_t e = ct[(j << l) >> (kFastBits - bits)];
                    // A literal (symbol under 256, so not kLong) whose code fits the bits left.
                    const std::uint32_t ok =
                        (e < 4096) & ((e & 15) <= static_cast<std::uint32_t>(r));
                    second[j] = ((e & 15) | 1u << 9 | 1u << 11 | (e >> 4) << 24) & (0 - ok);
                }
            } else {
                for (int b2 = secondBits; b2 > r; --b2)
                    Halve(second, 1u << b2, static_cast<std::uint32_t>(b2 - 1));
            }
            secondBits = r;
            for (int k = 0; k < nLit; ++k, at += span)
                FillSpan<false>(at, span,
                                static_cast<std::uint32_t>(l) | 1u << 9 | 1u << 11 |
                                    std::uint32_t{sym[k]} << 16,
                                second);
        }
        if (cnt > nLit) {
            // The position's code and low bits, by the bits after the length's code.
            PositionsAt(r, posAt);
            for (int k = nLit; k < cnt; ++k, at += span) {
                const int len = sym[k] - 253;
                const auto bytes = static_cast<std::uint32_t>(len <= kFastMatch ? len : 0);
                FillSpan<true>(at, span, static_cast<std::uint32_t>(l) | 1u << 9 | bytes << 11,
                               posAt);
            }
        }
    }
}

namespace {

// Copies len bytes at dist; returns written + len.
__attribute__((always_inline)) inline std::size_t CopyMatch(std::uint8_t* out, std::size_t written,
                                                            std::size_t dist, std::size_t len,
                                                            std::size_t cbOutMax) {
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
    return written + len;
}

// One item in full; false on a distance past the start. head holds at least the table's bits
// of the window, which must hold kItemBits.
template <class Reader, class CDecoder, class PDecoder>
__attribute__((always_inline)) inline bool
OneItem(std::uint64_t head, Reader& r, const std::uint16_t* cTable, int cShift, const CDecoder& cd,
        const PDecoder& pd, std::uint8_t* out, std::size_t& written, std::size_t msgLen,
        std::size_t cbOutMax) {
    int n;
    int c;
    if (unsigned e = cTable[head >> cShift]; e != cd.kLong) {
        n = static_cast<int>(e & 15);
        c = static_cast<int>(e >> 4);
    } else {
        c = cd.DecodeLong(r.window(), n);
    }
    r.Skip(n);
    if (c < 256) {
        out[written++] = static_cast<std::uint8_t>(c);
        return true;
    }
    std::size_t len = static_cast<std::size_t>(c - 253);
    int p = pd.Decode(r.window(), n);
    r.Skip(n);
    // The low bits of distance - 1 below its implied top bit; none for p = 0 and 1.
    const int extra = p > 1 ? p - 1 : 0;
    std::size_t dist = kDistBase[p] + ((r.window() >> 1) >> (63 - extra));
    r.Skip(extra);
    if (dist > written) return false;
    written = CopyMatch(out, written, dist, std::min(len, msgLen - written), cbOutMax);
    return true;
}

} // namespace

// The copy of a match of the whole-item table that writes no bytes there: its length is the
// code's at the top of window. Returns written + the length.
__attribute__((noinline)) std::size_t
LzhExpanderState::CopyApart(std::uint64_t window, std::size_t dist, std::uint8_t* out,
                            std::size_t written, std::size_t msgLen, std::size_t cbOutMax) const {
    const std::size_t len = (c_.table()[window >> c_.shift()] >> 4) - 253;
    return CopyMatch(out, written, dist, std::min(len, msgLen - written), cbOutMax);
}

template <class Reader>
__attribute__((noinline)) bool LzhExpanderState::SlowItem(Reader& r, std::uint8_t* out,
                                                          std::size_t& written, std::size_t msgLen,
                                                          std::size_t cbOutMax) const {
    const std::uint64_t head = r.TopUp(kItemBits);
    return OneItem(head, r, c_.table(), c_.shift(), c_, p_, out, written, msgLen, cbOutMax);
}

// Two items a refill while four items remain, two 32-byte copies fit before the end and eight
// input bytes remain. An item of the whole-item table takes no branch on its kind: a literal
// copies 32 bytes of nothing with its bytes on top, a match 32 bytes at a distance of 17 or
// more (a longer or nearer match is copied again apart). Any other item goes the long way.
// Two items use 46 bits at most, so that the window keeps 18 stream bits for the table
// look-up of the item after. Returns false on a distance past the start.
template <class Reader>
bool LzhExpanderState::FastItems(Reader& rr, std::uint8_t* out, std::size_t& writtenRef,
                                 unsigned& itemsRef, std::size_t msgLen,
                                 std::size_t cbOutMax) const {
    alignas(16) static const std::uint8_t kNothing[32] = {};
    const auto nothing = reinterpret_cast<std::uintptr_t>(kNothing);
    const std::uint32_t* const table = items_;
    const std::size_t fastEnd = msgLen - 63;
    Reader r = rr;
    std::size_t written = writtenRef;
    unsigned items = itemsRef;
    enum { kDone, kOther, kBad };
    auto item = [&]() __attribute__((always_inline)) {
        const std::uint64_t w = r.window();
        const std::uint32_t f = table[w >> (64 - kFastBits)];
        if (f == 0) return kOther;
        const int used = static_cast<int>(f & 31);
        const unsigned p = (f >> 5) & 15;
        // The low bits of the distance end the bits used.
        const std::size_t dist = kFastBase[p] + (std::rotl(w, used) & kDistMask[p]);
        if (dist > written) return kBad;
        const auto from = reinterpret_cast<std::uintptr_t>(out + written) - dist;
        const auto* src =
            reinterpret_cast<const std::uint8_t*>(nothing ^ ((nothing ^ from) & kIsMatch[p]));
        Copy32(out + written, src, f >> 16);
        const unsigned bytes = (f >> 11) & 31;
        if (bytes == 0) [[unlikely]]
            written = CopyApart(w, dist, out, written, msgLen, cbOutMax);
        written += bytes;
        items -= (f >> 9) & 3;
        r.Skip(used);
        return kDone;
    };
    bool ok = true;
    while (items >= 4 && written < fastEnd && r.Wide()) {
        r.RefillWide();
        auto k = item();
        if (k == kDone) k = item();
        if (k == kDone) continue;
        if (k == kBad) {
            ok = false;
            break;
        }
        // Copies, so that r and written stay in registers.
        Reader t = r;
        std::size_t tw = written;
        --items;
        ok = SlowItem(t, out, tw, msgLen, cbOutMax);
        r = t;
        written = tw;
        if (!ok) break;
    }
    rr = r;
    writtenRef = written;
    itemsRef = items;
    return ok;
}

DcStatus LzhExpanderState::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                  std::size_t cbOutMax, std::size_t& length) {
    if (cbIn < 2) return DcStatus::LzhLength;
    std::size_t msgLen = in[0] | in[1] << 8;
    if (msgLen == 0 || msgLen > cbBufMaxType1) return DcStatus::LzhLength;
    if (msgLen > cbOutMax) return DcStatus::OutputCapacity;

    BitReader br(in + 2, in + cbIn);
    std::size_t written = 0;
    while (written < msgLen) {
        unsigned items = br.Get(16);
        if (items == 0) return DcStatus::LzhItemCount;
        DcStatus st = ReadHeader(br);
        if (st != DcStatus::Ok) return st;

        // The items of the block, with a reader of their own that stays in registers. While
        // whole words remain, every item refills, and the 13 bits or more left by the one
        // before index the table meanwhile.
        BitReader r = br;
        r.Ensure(56);
        if (items >= kFastMinItems && msgLen >= 64) {
            BuildItems();
            if (!FastItems(r, out, written, items, msgLen, cbOutMax)) return DcStatus::LzhDistance;
        }
        const std::uint16_t* const cTable = c_.table();
        const int cShift = c_.shift();
        for (; items > 0 && written < msgLen; --items) {
            const std::uint64_t head = r.TopUp(kItemBits);
            if (!OneItem(head, r, cTable, cShift, c_, p_, out, written, msgLen, cbOutMax))
                return DcStatus::LzhDistance;
        }
        br = r;
    }
    length = msgLen;
    return DcStatus::Ok;
}
