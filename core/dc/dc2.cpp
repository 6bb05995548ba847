#include "dc2.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// One semi-splay step: a, a child of b, trades places with u, b's sibling under c (on side
// uSide of c).
inline void SplayState::Lift(unsigned a, unsigned b, unsigned c, unsigned uSide) {
    const unsigned u = t_.child[c][uSide];
    t_.child[c][uSide] = static_cast<std::uint16_t>(a);
    t_.child[b][t_.child[b][1] == a] = static_cast<std::uint16_t>(u);
    t_.up[a] = static_cast<std::uint8_t>(c);
    t_.up[u] = static_cast<std::uint8_t>(b);
}

namespace {

// Bits packed from the least significant bit of each byte on; a byte past the limit clears
// ok and is dropped.
class SplayBitWriter {
public:
    SplayBitWriter(std::uint8_t* out, std::size_t limit) : out_(out), limit_(limit) {}

    // Appends the n (at most 56) low bits of v, bit 0 first.
    void Put(std::uint64_t v, int n) {
        acc_ |= v << bits_;
        bits_ += n;
        if (bits_ < 8) return;
        const int whole = bits_ >> 3;
        if (count_ + 8 <= limit_) {
            std::uint64_t le = acc_;
            if constexpr (std::endian::native == std::endian::big) le = __builtin_bswap64(le);
            std::memcpy(out_ + count_, &le, 8);
            count_ += static_cast<std::size_t>(whole);
        } else {
            for (int k = 0; k < whole; ++k) {
                if (count_ < limit_)
                    out_[count_++] = static_cast<std::uint8_t>(acc_ >> (8 * k));
                else
                    ok_ = false;
            }
        }
        acc_ >>= 8 * whole;
        bits_ &= 7;
    }
    void Finish() {
        if (bits_ > 0) Put(0, 8 - bits_);
    }
    bool ok() const { return ok_; }
    std::size_t count() const { return count_; }
    // Bits written so far, the pending ones included.
    std::size_t bits() const { return 8 * count_ + static_cast<std::size_t>(bits_); }
    std::size_t limit() const { return limit_; }

private:
    std::uint8_t* out_;
    std::size_t limit_;
    std::size_t count_ = 0;
    std::uint64_t acc_ = 0; // pending bits, fewer than 8 between calls
    int bits_ = 0;
    bool ok_ = true;
};

} // namespace

// One walk per symbol: the semi-splay reads every edge of the leaf's path before it changes
// it, so it collects the code bits as it lifts the leaf. Bits arrive leaf first; shifting
// each one in at the bottom leaves the root's bit lowest, the first to send. Paths longer
// than one word keep their earlier (deeper) words on a stack of at most four.
std::size_t SplayState::Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                                 std::size_t cbOutMax, bool stopWhenFull) {
    if (cbIn == 0 || cbIn > cbBufMaxType2) return cbIn + 1;
    SplayBitWriter bw(out, std::min(cbOutMax, cbBufMaxType2));
    initial_ = false;
    auto& child = t_.child;
    auto& up = t_.up;
    // For the early stop: of two neighbouring symbols that differ, at least one costs two
    // bits or more. The one-bit leaf is a child of the root, coding it changes nothing, and
    // the root's other child is an inner node. So besides one bit a symbol, the symbols to
    // come cost at least half the number of changes between neighbours among them.
    std::size_t changes = 0;
    if (stopWhenFull) {
        for (std::size_t i = 0; i + 1 < cbIn; ++i)
            changes += in[i] != in[i + 1];
        ++changes; // the last byte and the end symbol
    }
    for (std::size_t i = 0; i <= cbIn; ++i) {
        const unsigned sym = i < cbIn ? in[i] : kEnd;
        std::uint64_t words[4];
        int nWords = 0;
        std::uint64_t code = 0;
        int depth = 0;
        auto bit = [&](unsigned b) {
            if (depth == 64) {
                words[nWords++] = code;
                depth = 0;
            }
            code = code << 1 | b;
            ++depth;
        };
        unsigned a = 256 + sym;
        for (;;) {
            const unsigned b = up[a];
            bit(child[b][1] == a);
            if (b == 0) break;
            const unsigned c = up[b];
            const unsigned uSide = child[c][0] == b;
            bit(uSide ^ 1);
            Lift(a, b, c, uSide);
            a = c;
            if (a == 0) break;
        }
        if (nWords == 0 && depth <= 56) {
            bw.Put(code, depth);
        } else {
            // Root first: the last word (its low bit is the root's), then the deeper words.
            bw.Put(code & 0xFFFFFFFFu, std::min(depth, 32));
            if (depth > 32) bw.Put(code >> 32, depth - 32);
            while (nWords > 0) {
                std::uint64_t w = words[--nWords];
                bw.Put(w & 0xFFFFFFFFu, 32);
                bw.Put(w >> 32, 32);
            }
        }
        if (stopWhenFull) {
            if (i < cbIn) changes -= i + 1 == cbIn || in[i] != in[i + 1];
            // The fewest bits the symbols still to come (the end symbol included) can cost.
            const std::size_t least = cbIn - i + (changes + 1) / 2;
            if (!bw.ok() || bw.bits() + least > 8 * bw.limit()) return cbIn + 1;
        }
    }
    bw.Finish();
    return bw.ok() ? bw.count() : cbIn + 1;
}

namespace {

// Reads bits from the least significant bit of each byte on, never past the last byte.
class SplayBitReader {
public:
    SplayBitReader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

    // The next bit; false when the payload is used up.
    bool Refill() {
        if (end_ - p_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p_, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
            acc_ = v;
            bits_ = 64;
            p_ += 8;
            return true;
        }
        if (p_ == end_) return false;
        acc_ = 0;
        bits_ = 0;
        while (p_ < end_) {
            acc_ |= std::uint64_t{*p_++} << bits_;
            bits_ += 8;
        }
        return true;
    }
    std::uint64_t acc_ = 0;
    int bits_ = 0;

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

} // namespace

// One walk per symbol: the descent records the path with the side taken at every node, and
// the semi-splay runs back up the recorded path, so that it needs neither the parent links
// nor a look at which side a child hangs on. The parent links are the compressing side's
// only: this side leaves them as they are.
DcStatus SplayState::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                            std::size_t cbOutMax, std::size_t& length, bool resetFirst,
                            bool keepOnFailure) {
    Tree saved;
    if (keepOnFailure) saved = t_;
    const bool savedInitial = initial_;
    auto fail = [&](DcStatus st) {
        if (keepOnFailure) {
            t_ = saved;
            initial_ = savedInitial;
        }
        return st;
    };
    if (resetFirst) Reset();
    initial_ = false;
    auto& child = t_.child;

    SplayBitReader br(in, cbIn);
    std::uint64_t acc = 0;
    int bits = 0;
    std::size_t count = 0;
    std::uint16_t path[258]; // node << 1 | side taken
    for (;;) {
        unsigned node = 0;
        int d = 0;
        while (node < 256) {
            if (bits == 0) {
                if (!br.Refill()) return fail(DcStatus::SplayBits);
                acc = br.acc_;
                bits = br.bits_;
            }
            const unsigned side = static_cast<unsigned>(acc & 1);
            path[d++] = static_cast<std::uint16_t>(node << 1 | side);
            node = child[node][side];
            acc >>= 1;
            --bits;
        }
        const unsigned sym = node - 256;
        // path[0..d-1] are the inner nodes from the root down, node the leaf at depth d. Each
        // step puts a in the place of b's sibling u under c, and u in a's place under b.
        unsigned a = node;
        for (int at = d; at >= 2; at -= 2) {
            const unsigned b = path[at - 1] >> 1;
            const unsigned c = path[at - 2] >> 1;
            const unsigned uSide = (path[at - 2] & 1) ^ 1;
            const unsigned u = child[c][uSide];
            child[c][uSide] = static_cast<std::uint16_t>(a);
            child[b][path[at - 1] & 1] = static_cast<std::uint16_t>(u);
            a = c;
        }
        if (sym == kEnd) break;
        if (count >= cbBufMaxType2) return fail(DcStatus::SplayTooLong);
        if (count >= cbOutMax) return fail(DcStatus::OutputCapacity);
        out[count++] = static_cast<std::uint8_t>(sym);
    }
    if (count == 0) return fail(DcStatus::SplayEmpty);
    length = count;
    return DcStatus::Ok;
}
