// Replays circuit traffic through one compressor or one expander: one message (or block)
// per line as hex on stdin, one block (or message) per line as hex on stdout.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dc.h"

namespace {

// Turns each input line from hex into bytes, passes them through the chosen direction of the codec
// and prints the result as hex. One compressor and one expander live for the whole run, so lines
// must come in their original order for any history they keep to match. The first bad line or
// codec error ends the run with status 1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits in pairs; spaces and tabs between bytes are allowed.
bool ParseHex(const std::string& line, std::vector<std::uint8_t>& out) {
    out.clear();
    // -1 means no half byte is waiting. "4 1" fails because a blank splits a byte; an empty line
    // succeeds with no bytes.
    int high = -1;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (high >= 0) return false;
            continue;
        }
        int d = HexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // An odd number of digits leaves a half byte over and fails.
    return high < 0;
}

void PrintHex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Two characters per byte; a result of length 0 prints an empty line, keeping output in step
    // with input.
    std::string s(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    std::cout << s << '\n';
}

int Usage() {
    std::cerr << "usage: dctool compress|expand < hex-lines\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Usage();
    const bool compress = std::strcmp(argv[1], "compress") == 0;
    if (!compress && std::strcmp(argv[1], "expand") != 0) return Usage();

    auto compressor = std::make_unique<DcCompressor>();
    auto expander = std::make_unique<DcExpander>();
    compressor->set_trace(0);
    expander->set_trace(0);
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out(cbBlockMax);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!ParseHex(line, in)) {
            // Errors go to stdout, in the place where the result line would have been.
            std::cout << "ERROR line is not hex\n";
            return 1;
        }
        DcResult r = compress ? compressor->Compress(in.data(), in.size(), out.data(), out.size())
                              : expander->Expand(in.data(), in.size(), out.data(), out.size());
        if (!r) {
            std::cout << "ERROR " << DcStatusText(r.status) << '\n';
            return 1;
        }
        // out keeps its full size between lines; only the first r.length bytes belong to this
        // result.
        PrintHex(out.data(), r.length);
    }
    return 0;
}
