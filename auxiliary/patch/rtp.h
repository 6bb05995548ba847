// The .RTP patch file: its entries, encoding and decoding, the SHA-256 of file contents and
// the deltas (a compressed frame of the new file made with the old one as its reference).
// The layout is described in FORMAT.md beside this file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtp {

using Digest = std::array<uint8_t, 32>;

enum class Op : uint8_t { Add = 1, Replace = 2, Delta = 3, Delete = 4 };

inline constexpr uint8_t kExecutable = 0x01; // flag of an added file: a program
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kMaxEntries = 4096;
inline constexpr uint32_t kMaxFileSize = 256u << 20;
inline constexpr size_t kMaxNameLength = 127;

struct Entry {
    Op op = Op::Add;
    uint8_t flags = 0;
    std::string name;  // DOS path relative to the program directory: "VL1.EXE", "SUB\X.DLL"
    Digest before{};   // the file before (zero for Add)
    Digest after{};    // the file after (zero for Delete)
    uint32_t size = 0; // the new file's length (0 for Delete)
    std::string data;  // Add, Replace: the new file; Delta: the frame; Delete: empty
};

Digest Sha256(std::string_view bytes);
std::string Hex(const Digest& d);

// The whole file: header, entries, trailer. Writes the fields as they are, checked or not, so
// tests can make hostile files.
std::string Encode(const std::vector<Entry>& entries);

// Reads a whole file and checks its structure: sizes, the trailer's digest, the fields of each
// entry, the digest of whole new files and that no two name the same file; names are checked
// by the applier (ValidName). False with the reason in why.
bool Decode(std::string_view file, std::vector<Entry>& entries, std::string& why);

// A relative DOS path of 8.3 components from the DOS character set, separated by "\": no
// drive, no root, no "." or "..", at most kMaxNameLength characters.
bool ValidName(std::string_view name);
// The name in upper case, for comparing names as DOS does.
std::string UpperName(std::string_view name);

// A delta of the new file against the old one; false when it cannot be made.
bool MakeDelta(std::string_view oldFile, std::string_view newFile, std::string& delta);
// The new file of a delta: false unless it expands against the old file to exactly size bytes.
bool ApplyDelta(std::string_view oldFile, std::string_view delta, uint32_t size,
                std::string& newFile);

} // namespace rtp
