#include "dc2.h"

#include <algorithm>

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

DcStatus SplayState::Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                            std::size_t cbOutMax, std::size_t& length, bool resetFirst) {
    const Tree saved = t_;
    const bool savedInitial = initial_;
    auto fail = [&](DcStatus st) {
        t_ = saved;
        initial_ = savedInitial;
        return st;
    };
    if (resetFirst) Reset();

    std::size_t idx = 0;
    std::size_t count = 0;
    unsigned byte = 0;
    int bit = 8; // next bit of byte; 8 fetches the next byte
    for (;;) {
        unsigned node = 0;
        while (node < 256) {
            if (bit == 8) {
                if (idx >= cbIn) return fail(DcStatus::SplayBits);
                byte = in[idx++];
                bit = 0;
            }
            node = t_.child[node][(byte >> bit++) & 1];
        }
        unsigned sym = node - 256;
        SplayToRoot(sym);
        if (sym == kEnd) break;
        if (count >= cbBufMaxType2) return fail(DcStatus::SplayTooLong);
        if (count >= cbOutMax) return fail(DcStatus::OutputCapacity);
        out[count++] = static_cast<std::uint8_t>(sym);
    }
    if (count == 0) return fail(DcStatus::SplayEmpty);
    length = count;
    return DcStatus::Ok;
}
