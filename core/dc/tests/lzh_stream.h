#pragma once

// Writes codec 1 payloads field by field, so that tests can make encodings that the
// compressor would not choose, and broken ones.

#include <cstdint>
#include <vector>

namespace dctest {

class LzhStream {
public:
    explicit LzhStream(unsigned messageLength) {
        out_.push_back(static_cast<std::uint8_t>(messageLength));
        out_.push_back(static_cast<std::uint8_t>(messageLength >> 8));
    }

    // Most significant bit first.
    LzhStream& Put(int n, unsigned v) {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = static_cast<std::uint8_t>(cur_ << 1 | ((v >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(cur_);
                cur_ = 0;
                bits_ = 0;
            }
        }
        return *this;
    }

    // One code length in the 3-bit form, or the longer form for 7 and more.
    LzhStream& Length(int k) { return k <= 6 ? Put(3, k) : Put(k - 3, (1u << (k - 3)) - 2); }

    // Lengths of the code-length or position code; after the third one of the code-length
    // code (special) comes a zero run of 0, the zeros being sent one by one.
    LzhStream& Lengths(int nbit, const std::vector<int>& len, bool special) {
        Put(nbit, static_cast<unsigned>(len.size()));
        for (std::size_t i = 0; i < len.size(); ++i) {
            Length(len[i]);
            if (special && i == 2) Put(2, 0);
        }
        return *this;
    }

    // Canonical codes of a set of lengths.
    static std::vector<unsigned> Codes(const std::vector<int>& len) {
        std::vector<unsigned> code(len.size());
        unsigned next = 0;
        for (int l = 1; l <= 16; ++l) {
            for (std::size_t s = 0; s < len.size(); ++s)
                if (len[s] == l) code[s] = next++;
            next <<= 1;
        }
        return code;
    }

    LzhStream& Symbol(const std::vector<int>& len, unsigned sym) {
        return Put(len[sym], Codes(len)[sym]);
    }

    std::vector<std::uint8_t> Bytes() {
        std::vector<std::uint8_t> b = out_;
        if (bits_) b.push_back(static_cast<std::uint8_t>(cur_ << (8 - bits_)));
        return b;
    }

private:
    std::vector<std::uint8_t> out_;
    std::uint8_t cur_ = 0;
    int bits_ = 0;
};

// A code-length code over all 19 symbols: 0..12 in 4 bits, 13..18 in 5.
inline std::vector<int> FullLengthCode() {
    std::vector<int> t(19, 4);
    for (int s = 13; s < 19; ++s)
        t[s] = 5;
    return t;
}

// Sends literal/length lengths with FullLengthCode: runs of 20 or more zeros as symbol 2,
// other zeros one by one as symbol 0.
inline void PutLiteralLengths(LzhStream& s, const std::vector<int>& len) {
    std::vector<int> t = FullLengthCode();
    s.Lengths(5, t, true);
    s.Put(9, static_cast<unsigned>(len.size()));
    for (std::size_t i = 0; i < len.size();) {
        std::size_t run = 0;
        while (i + run < len.size() && len[i + run] == 0)
            ++run;
        if (run >= 20) {
            s.Symbol(t, 2).Put(9, static_cast<unsigned>(run - 20));
            i += run;
        } else if (run > 0) {
            s.Symbol(t, 0);
            ++i;
        } else {
            s.Symbol(t, static_cast<unsigned>(len[i] + 2));
            ++i;
        }
    }
}

} // namespace dctest
