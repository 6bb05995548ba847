/*
 * Provides conversions between text, hex and byte vectors, generators whose output repeats for a
 * given seed, and a compressor and expander pair. Both sides of a Pair keep state from message to
 * message, so the blocks have to reach the expander in the order in which they were made.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dc.h"

namespace dctest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    // Spaces are already gone, so "00 61" is read as 00 and 61; a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Random(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// Prose-like text from a small vocabulary.
inline Bytes Prose(std::mt19937& rng, std::size_t n) {
    static const char* words[] = {"the",     "service", "message", "circuit", "client",
                                  "upgrade", "mail",    "forum",   "of",      "and",
                                  "to",      "a",       "member",  "session", "news"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % std::size(words)];
        s += rng() % 9 == 0 ? ". " : " ";
    }
    // Cuts to exactly n, so the last word may be incomplete.
    s.resize(n);
    return Text(s);
}

struct Pair {
    std::unique_ptr<DcCompressor> c = std::make_unique<DcCompressor>();
    std::unique_ptr<DcExpander> e = std::make_unique<DcExpander>();

    Bytes Compress(const Bytes& msg) {
        Bytes out(DcCompressor::BlockCapacity(msg.size()));
        DcResult r = c->Compress(msg.data(), msg.size(), out.data(), out.size());
        // A failure gives an empty vector, which a test sees as a block without its type byte.
        out.resize(r ? r.length : 0);
        return out;
    }
    DcResult Expand(const Bytes& block, Bytes& msg) {
        msg.assign(cbBufMaxAllTypes, 0);
        DcResult r = e->Expand(block.data(), block.size(), msg.data(), msg.size());
        // msg is empty after a failure, so callers look at the returned result for the reason.
        msg.resize(r ? r.length : 0);
        return r;
    }
};

} // namespace dctest
