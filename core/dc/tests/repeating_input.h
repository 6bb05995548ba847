#pragma once

// The repeating input of the benchmark and of the match finder's work test: 4-byte records
// "abc" and a lowercase letter from mt19937, which give every lookup many equal candidates.

#include <cstdint>
#include <random>
#include <vector>

namespace dctest {

inline std::vector<std::uint8_t> RepeatingInput(std::size_t n = 2u << 20) {
    std::mt19937 rng(4);
    std::vector<std::uint8_t> b;
    b.reserve(n + 4);
    while (b.size() < n) {
        b.insert(b.end(), {'a', 'b', 'c'});
        b.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
    }
    b.resize(n);
    return b;
}

} // namespace dctest
