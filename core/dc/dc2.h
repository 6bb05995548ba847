#pragma once

#include <cstddef>
#include <cstdint>

#include "dcstatus.h"

// Codec 2: an adaptive prefix code over 257 symbols (the bytes and an end symbol) whose
// tree is semi-splayed after every symbol. Inner nodes are 0..255 (0 is the root), leaf
// 256 + s stands for symbol s; the left edge is bit 0.
class SplayState {
public:
    static constexpr unsigned kEnd = 256;

    SplayState() { Reset(); }

    // Back to the initial tree.
    void Reset();

    // Codes the message and its end symbol into out; the tree adapts to every symbol coded.
    // Returns the payload length, or cbIn + 1 when it would exceed min(cbOutMax, 4,096)
    // bytes. With stopWhenFull the coding stops as soon as that is certain (each symbol still
    // to come costing at least one bit), leaving the tree half adapted (the caller then
    // resets it); otherwise the whole message is coded as the format wants.
    std::size_t Compress(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                         std::size_t cbOutMax, bool stopWhenFull = false);

    // Decodes one payload. With resetFirst the tree is reset before decoding. On failure the
    // tree is left as it was before the call, unless the caller gives up the stream anyway
    // (keepOnFailure false) and so needs no copy of it.
    DcStatus Expand(const std::uint8_t* in, std::size_t cbIn, std::uint8_t* out,
                    std::size_t cbOutMax, std::size_t& length, bool resetFirst = false,
                    bool keepOnFailure = true);

private:
    struct Tree {
        std::uint16_t child[256][2]; // left (bit 0) and right (bit 1) child of each inner node
        std::uint8_t up[513];        // parent of each node; the root's entry is 0
    };

    void Lift(unsigned a, unsigned b, unsigned c, unsigned uSide);

    Tree t_;
    bool initial_ = false; // the tree is the initial one
};
