/*
 * Holds both directions of the file format: FileWriter appends single fields to a byte vector, and
 * ReadFile turns a whole file into RecordedStream objects. The writer does not know the layout, so
 * its caller must send the fields in the order in which ReadFile takes them. ReadFile reports a
 * file it rejects by throwing std::runtime_error.
 */
#pragma once

// The golden streams' file: "DCGOLD1\n", a 16-bit stream count, then per stream its name
// (8-bit length, bytes) and a 32-bit message count, and per message its 32-bit length, its
// 32-bit hash (golden_corpus.h) and its block (32-bit length, bytes). Little-endian.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace dcgolden {

struct Record {
    std::uint32_t messageLength = 0;
    std::uint32_t messageHash = 0;
    std::vector<std::uint8_t> block;
};

struct RecordedStream {
    std::string name;
    std::vector<Record> records;
};

// The array also holds a terminating zero that is not part of the file, hence the sizeof kMagic -
// 1 at its uses.
inline constexpr char kMagic[] = "DCGOLD1\n";

class FileWriter {
public:
    void U8(std::uint8_t v) { out.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    // Low half first: 0x11223344 goes out as 44 33 22 11.
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void Raw(const void* p, std::size_t n) {
        auto b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<std::uint8_t> out;
};

inline std::vector<RecordedStream> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    const std::vector<std::uint8_t> d{std::istreambuf_iterator<char>(f), {}};
    std::size_t at = 0;
    // Called before the bytes are touched. Since at never passes d.size(), the subtraction cannot
    // wrap, whereas at + n could for a huge length.
    auto need = [&](std::size_t n) {
        if (d.size() - at < n) throw std::runtime_error(path + ": cut short");
    };
    auto u8 = [&] {
        need(1);
        return d[at++];
    };
    auto u16 = [&] { return static_cast<std::uint16_t>(u8() | u8() << 8); };
    auto u32 = [&] { return static_cast<std::uint32_t>(u16() | std::uint32_t{u16()} << 16); };
    need(sizeof kMagic - 1);
    if (std::string(d.begin(), d.begin() + sizeof kMagic - 1) != kMagic)
        throw std::runtime_error(path + ": not a golden file");
    at = sizeof kMagic - 1;
    std::vector<RecordedStream> streams(u16());
    for (auto& s : streams) {
        std::size_t n = u8();
        need(n);
        s.name.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                      d.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        s.records.resize(u32());
        for (auto& r : s.records) {
            r.messageLength = u32();
            r.messageHash = u32();
            std::size_t len = u32();
            need(len);
            r.block.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                           d.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
        }
    }
    // The counts must use up the file exactly; with 10 bytes left over, the layout and the counts
    // disagree.
    if (at != d.size()) throw std::runtime_error(path + ": bytes after the last stream");
    return streams;
}

} // namespace dcgolden
