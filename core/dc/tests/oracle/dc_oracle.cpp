// The compressor as it stood when the golden streams were made, kept unchanged as the
// reference that every later compressor must match block for block. Built for tests only.
#include "dc_oracle.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dcoracle {

// Appends bits most significant first; a byte past the limit clears ok.
class LzhBitWriter {
public:
    LzhBitWriter(std::uint8_t* out, std::size_t count, std::size_t limit)
        : out_(out), count_(count), limit_(limit) {}

    void Put(int n, unsigned v) {
        acc_ = (acc_ << n) | (v & ((1u << n) - 1));
        bits_ += n;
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
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Builds a length-limited canonical Huffman code over n symbols. Returns the symbol of the
// single-symbol form when fewer than two symbols are used (0 when none is), else -1.
//
// Tie rule: the heap orders nodes by frequency, then by node number (leaves are 0..n-1,
// joined nodes are numbered from n upwards in order of creation), so the lower number
// leaves the heap first. Leaves are ranked in the order in which they leave the heap; the
// longest lengths go to the leaves ranked first.
int MakeCode(int n, const std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code) {
    constexpr int kMaxNodes = 2 * kNC;
    std::uint32_t f[kMaxNodes];
    std::int16_t left[kMaxNodes];
    std::int16_t right[kMaxNodes];
    std::int16_t heap[kNC + 1];
    std::int16_t order[kNC];
    int heapSize = 0;
    int nOrder = 0;

    std::fill(len, len + n, 0);
    std::fill(code, code + n, 0);
    // Symbols past the last used one play no part; dropping them renumbers no used leaf and
    // keeps joined nodes above every leaf, so the code is the same.
    while (n > 0 && freq[n - 1] == 0)
        --n;
    int used = -1;
    int nUsed = 0;
    // Branch-free: which symbols are used follows no pattern.
    for (int i = 0; i < n; ++i) {
        f[i] = freq[i];
        heap[nUsed + 1] = static_cast<std::int16_t>(i);
        nUsed += freq[i] != 0;
        used = freq[i] ? i : used;
    }
    if (nUsed < 2) return used < 0 ? 0 : used;
    heapSize = nUsed;

    auto less = [&](int a, int b) { return f[a] < f[b] || (f[a] == f[b] && a < b); };
    auto down = [&](int i) {
        int k = heap[i];
        for (int j; (j = 2 * i) <= heapSize; i = j) {
            if (j < heapSize && less(heap[j + 1], heap[j])) ++j;
            if (!less(heap[j], k)) break;
            heap[i] = heap[j];
        }
        heap[i] = static_cast<std::int16_t>(k);
    };
    for (int i = heapSize / 2; i >= 1; --i)
        down(i);

    int avail = n;
    int root = 0;
    while (heapSize > 1) {
        int i = heap[1];
        if (i < n) order[nOrder++] = static_cast<std::int16_t>(i);
        heap[1] = heap[heapSize--];
        down(1);
        int j = heap[1];
        if (j < n) order[nOrder++] = static_cast<std::int16_t>(j);
        root = avail++;
        f[root] = f[i] + f[j];
        left[root] = static_cast<std::int16_t>(i);
        right[root] = static_cast<std::int16_t>(j);
        heap[1] = static_cast<std::int16_t>(root);
        down(1);
    }

    // Leaves per depth, depths over 16 counted as 16.
    int lenCount[kMaxCodeLength + 1] = {};
    struct Entry {
        std::int16_t node;
        std::int16_t depth;
    } stack[kMaxNodes];
    int sp = 0;
    stack[sp++] = {static_cast<std::int16_t>(root), 0};
    while (sp) {
        Entry e = stack[--sp];
        if (e.node < n) {
            ++lenCount[std::min<int>(e.depth, kMaxCodeLength)];
        } else {
            auto d = static_cast<std::int16_t>(e.depth + 1);
            stack[sp++] = {left[e.node], d};
            stack[sp++] = {right[e.node], d};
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
            len[order[k++]] = static_cast<std::uint8_t>(i);

    // Canonical codes: by increasing length, within a length by increasing symbol.
    // Unused symbols (length 0) take the count of length 0, which nothing reads.
    std::uint32_t next[kMaxCodeLength + 2] = {};
    for (int i = 1; i <= kMaxCodeLength; ++i)
        next[i + 1] = (next[i] + static_cast<std::uint32_t>(lenCount[i])) << 1;
    for (int i = 0; i < n; ++i)
        code[i] = static_cast<std::uint16_t>(len[i] ? next[len[i]]++ : 0);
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

int LzhCompressorState::FindMatch(const std::uint8_t* text, int n, int pos, int& dist) const {
    int maxLen = std::min(kMaxMatch, n - pos);
    if (maxLen < kMinMatch) return 0;
    const std::uint8_t* cur = text + pos;
    std::uint32_t key = cur[0] | cur[1] << 8 | cur[2] << 16;
    int best = kMinMatch - 1;
    for (int c = head_[(key * 2654435761u) >> (32 - kHashBits)]; c != 0; c = prev_[c - 1]) {
        const std::uint8_t* cand = text + (c - 1);
        if (cand[best] != cur[best] || cand[best - 1] != cur[best - 1] || cand[0] != cur[0])
            continue;
        int l = MatchLength(cand, cur, maxLen);
        if (l > best) {
            best = l;
            dist = static_cast<int>(cur - cand);
            if (l == maxLen) break;
        }
    }
    return best >= kMinMatch ? best : 0;
}

void LzhCompressorState::Insert(const std::uint8_t* text, int n, int pos) {
    if (n - pos < kMinMatch) return;
    const std::uint8_t* cur = text + pos;
    std::uint32_t key = cur[0] | cur[1] << 8 | cur[2] << 16;
    std::uint16_t& h = head_[(key * 2654435761u) >> (32 - kHashBits)];
    prev_[pos] = h;
    h = static_cast<std::uint16_t>(pos + 1);
}

// Greedy parse with one step of lazy matching over the message alone: a match is the
// longest one (at most 256 bytes, never past the end), the nearest among equally long ones.
void LzhCompressorState::Parse(const std::uint8_t* text, int n) {
    nItems_ = 0;
    auto literal = [&](std::uint8_t b) {
        items_[nItems_++] = {b, 0};
        ++cFreq_[b];
    };
    auto match = [&](int len, int dist) {
        auto sym = static_cast<std::uint16_t>(len + 253);
        items_[nItems_++] = {sym, static_cast<std::uint16_t>(dist - 1)};
        ++cFreq_[sym];
        ++pFreq_[BitLength(static_cast<unsigned>(dist - 1))];
    };

    int pos = 0;
    int dist = 0;
    int len = FindMatch(text, n, 0, dist);
    Insert(text, n, 0);
    while (pos < n) {
        int lastLen = len;
        int lastDist = dist;
        ++pos;
        len = 0;
        if (pos < n) {
            len = FindMatch(text, n, pos, dist);
            Insert(text, n, pos);
        }
        if (len > lastLen || lastLen < kMinMatch) {
            literal(text[pos - 1]);
            continue;
        }
        match(lastLen, lastDist);
        for (int k = 1; k < lastLen; ++k) {
            ++pos;
            len = 0;
            if (pos < n) {
                if (k == lastLen - 1) len = FindMatch(text, n, pos, dist);
                Insert(text, n, pos);
            }
        }
    }
    for (int i = 0; i + kMinMatch <= n; ++i) {
        std::uint32_t key = text[i] | text[i + 1] << 8 | text[i + 2] << 16;
        head_[(key * 2654435761u) >> (32 - kHashBits)] = 0;
    }
}

namespace {

int SentLiteralLengths(const std::uint8_t* cLen) {
    int n = kNC;
    while (n > 0 && cLen[n - 1] == 0)
        --n;
    return n;
}

// The literal/length lengths as code-length symbols: emit(symbol, extra bits, extra value).
// A zero run of 1 or 2 is sent as symbols 0, of 3 to 18 as symbol 1, of 19 as 0 and 1 (18),
// of 20 or more as symbol 2; a length k as symbol k + 2.
template <class Emit> void ForEachLengthSymbol(const std::uint8_t* cLen, Emit emit) {
    const int n = SentLiteralLengths(cLen);
    for (int i = 0; i < n;) {
        int k = cLen[i++];
        if (k != 0) {
            emit(k + 2, 0, 0);
            continue;
        }
        int count = 1;
        while (i < n && cLen[i] == 0) {
            ++i;
            ++count;
        }
        if (count <= 2) {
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
    }
}

} // namespace

// Frequencies of the code-length code: the literal/length lengths as they will be sent.
void LzhCompressorState::CountLengthCode() {
    std::fill(std::begin(tFreq_), std::end(tFreq_), 0);
    ForEachLengthSymbol(cLen_, [this](int sym, int, int) { ++tFreq_[sym]; });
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
        bw.Put(9, static_cast<unsigned>(SentLiteralLengths(cLen_)));
        ForEachLengthSymbol(cLen_, [&](int sym, int bits, int extra) {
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
    for (int i = 0; i < nItems_ && bw.ok(); ++i) {
        const Item& it = items_[i];
        bw.Put(cLen_[it.sym], cCode_[it.sym]);
        if (it.sym < 256) continue;
        int c = BitLength(it.dist);
        bw.Put(pLen_[c], pCode_[c]);
        if (c > 1) bw.Put(c - 1, it.dist);
    }
    bw.Put(7, 0);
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
    std::fill(std::begin(pFreq_), std::end(pFreq_), 0);
    Parse(in, n);
    cSingle_ = MakeCode(kNC, cFreq_, cLen_, cCode_);
    tSingle_ = 0;
    if (cSingle_ < 0) {
        CountLengthCode();
        tSingle_ = MakeCode(kNT, tFreq_, tLen_, tCode_);
    }
    pSingle_ = MakeCode(kNP, pFreq_, pLen_, pCode_);

    LzhBitWriter bw(out, 2, std::min(cbIn, cbOutMax));
    if (!WriteBlock(bw)) return cbIn + 1;
    return bw.count();
}

void SplayState::Reset() {
    if (initial_) return;
    for (unsigned n = 0; n < 256; ++n) {
        t_.child[n][0] = static_cast<std::uint16_t>(2 * n + 1);
        t_.child[n][1] = static_cast<std::uint16_t>(2 * n + 2);
    }
    t_.up[0] = 0;
    for (unsigned i = 1; i < 513; ++i)
        t_.up[i] = static_cast<std::uint8_t>((i - 1) / 2);
    initial_ = true;
}

// Semi-splay: lift the leaf's path one level per step, continuing from the new parent. The
// sides are taken as indexes, since they follow no pattern that a branch could predict.
void SplayState::SplayToRoot(unsigned sym) {
    initial_ = false;
    unsigned a = 256 + sym;
    for (;;) {
        unsigned b = t_.up[a];
        if (b == 0) return;
        unsigned c = t_.up[b];
        unsigned uSide = t_.child[c][0] == b; // u is b's sibling under c
        unsigned u = t_.child[c][uSide];
        t_.child[c][uSide] = static_cast<std::uint16_t>(a);
        t_.child[b][t_.child[b][1] == a] = static_cast<std::uint16_t>(u);
        t_.up[a] = static_cast<std::uint8_t>(c);
        t_.up[u] = static_cast<std::uint8_t>(b);
        a = c;
        if (a == 0) return;
    }
}

std::size_t SplayState::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                 std::size_t cbOutMax, bool stopWhenFull) {
    if (cbIn == 0 || cbIn > cbBufMaxType2) return cbIn + 1;
    const std::size_t limit = std::min(cbOutMax, cbBufMaxType2);
    std::size_t count = 0;
    bool ok = true;
    std::uint64_t acc = 0; // pending bits, the first one sent in bit 0
    int bits = 0;
    auto flush = [&] {
        while (bits >= 8) {
            if (count < limit)
                out[count++] = static_cast<std::uint8_t>(acc);
            else
                ok = false;
            acc >>= 8;
            bits -= 8;
        }
    };
    for (std::size_t i = 0; i <= cbIn; ++i) {
        unsigned sym = i < cbIn ? in[i] : kEnd;
        // Walking up gives the bits leaf first; shifting makes the root's bit the lowest.
        std::uint64_t code = 0;
        int depth = 0;
        unsigned a = 256 + sym;
        while (a != 0 && depth < 56) {
            unsigned p = t_.up[a];
            code = (code << 1) | (t_.child[p][1] == a);
            ++depth;
            a = p;
        }
        if (a == 0) {
            acc |= code << bits;
            bits += depth;
            flush();
        } else {
            // Paths deeper than 56 edges: send bit by bit from a stack.
            std::uint8_t stack[256];
            int sp = 0;
            for (a = 256 + sym; a != 0; a = t_.up[a])
                stack[sp++] = t_.child[t_.up[a]][1] == a;
            while (sp > 0) {
                acc |= std::uint64_t{stack[--sp]} << bits;
                ++bits;
                flush();
            }
        }
        SplayToRoot(sym);
        if (!ok && stopWhenFull) return cbIn + 1;
    }
    if (bits > 0) {
        bits = 8;
        flush();
    }
    return ok ? count : cbIn + 1;
}

namespace {

// Number of the bytes marked in care (bit k for byte k) that differ between slot and msg.
unsigned Differing(const std::uint8_t* slot, const std::uint8_t* msg, std::uint32_t care) {
#if defined(__SSE2__)
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + 16));
    __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg));
    __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg + 16));
    auto lo = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0)));
    auto hi = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1)));
    std::uint32_t v = ~(lo | hi << 16) & care;
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
#else
    unsigned diff = 0;
    for (int k = 0; k < 32; ++k)
        diff += ((care >> k) & 1) & (slot[k] != msg[k]);
    return diff;
#endif
}

} // namespace

std::size_t PacketHistory::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                    std::size_t cbOutMax) {
    if (cbIn == 0 || cbIn > cbBufMaxType3) return cbIn;
    std::uint8_t msg[cbBufMaxType3] = {};
    std::memcpy(msg, in, cbIn);
    const std::uint32_t care = cbIn == 32 ? ~0u : (1u << cbIn) - 1;

    // The first slot with the fewest differing bytes wins.
    unsigned best = cbBufMaxType3;
    int bestSlot = 0;
    for (int i = 0; i < kSlots; ++i) {
        unsigned diff = Differing(slots_[i], msg, care);
        if (diff < best) {
            best = diff;
            bestSlot = i;
            if (diff == 0) break;
        }
    }

    std::size_t result = cbIn;
    if (best <= kMaxPairs && 2 + 2 * best <= cbOutMax) {
        out[0] = static_cast<std::uint8_t>(cbIn);
        out[1] = static_cast<std::uint8_t>(bestSlot);
        std::size_t n = 2;
        for (std::size_t k = 0; k < cbIn; ++k) {
            if (slots_[bestSlot][k] != msg[k]) {
                out[n++] = static_cast<std::uint8_t>(k);
                out[n++] = msg[k];
            }
        }
        result = n;
    }
    Remember(in, cbIn);
    return result;
}

void PacketHistory::Remember(const std::uint8_t* in, std::size_t len) {
    if (len == 0 || len > cbBufMaxType3) return;
    std::memset(slots_[ring_], 0, cbBufMaxType3);
    std::memcpy(slots_[ring_], in, len);
    ring_ = static_cast<std::uint16_t>((ring_ + 1) % kSlots);
}

DcResult DcCompressor::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                std::size_t cap) {
    if (!in || cbIn == 0 || cbIn > cbBufMaxAllTypes) return {DcStatus::InputLength, 0};
    if (out && cap < BlockCapacity(cbIn)) return {DcStatus::OutputCapacity, 0};

    // Ties go to the earlier candidate: stored, then codecs 1, 2 and 3.
    std::size_t best = cbIn;
    unsigned type = 0;
    std::uint8_t* payload = block_ + 1;
    if (cbIn <= cbBufMaxType1) {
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
    if (cbIn <= cbBufMaxType3) {
        std::size_t r = history_.Compress(in, cbIn, deltaOut_, cbBufMaxType3);
        if (r < best) {
            best = r;
            type = 3;
        }
    }
    std::size_t length;
    if (cbIn > cbBufMaxType0) {
        type = 4;
        payload[0] = static_cast<std::uint8_t>(cbIn);
        payload[1] = static_cast<std::uint8_t>(cbIn >> 8);
        std::memcpy(payload + 2, in, cbIn);
        length = cbIn + 2;
    } else if (type == 0) {
        std::memcpy(payload, in, cbIn);
        length = cbIn;
    } else {
        if (type == 2) std::memcpy(payload, splayOut_, best);
        if (type == 3) std::memcpy(payload, deltaOut_, best);
        length = best;
    }
    if (type != 2) splay_.Reset();
    block_[0] = static_cast<std::uint8_t>(type);

    lastLength_ = static_cast<std::uint16_t>(length + 1);
    if (out) std::memmove(out, block_, lastLength_);
    return {DcStatus::Ok, lastLength_};
}

} // namespace dcoracle
