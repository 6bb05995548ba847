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
    // Where the data lies in the patch file, as Check found it.
    uint64_t dataAt = 0;
    uint32_t dataLength = 0;
};

// The bytes of a patch file, read where they are needed.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Reads n bytes at `at`, all of them within Size(): false on a read error.
    virtual bool Read(uint64_t at, void* buf, size_t n) = 0;
};

// Source over bytes in memory.
class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t at, void* buf, size_t n) override;

private:
    std::string_view bytes_;
};

// SHA-256 over bytes given piece by piece.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void Update(const void* bytes, size_t n);
    Digest Final();

private:
    void* ctx_;
};

// The size of the pieces the streaming functions read and write.
inline constexpr size_t kPiece = 64 * 1024;

Digest Sha256(std::string_view bytes);
std::string Hex(const Digest& d);

// The whole file: header, entries, trailer. Writes the fields as they are, checked or not, so
// tests can make hostile files.
std::string Encode(const std::vector<Entry>& entries);

// Reads a whole file and checks its structure: sizes, the trailer's digest, the fields of each
// entry, the digest of whole new files and that no two name the same file; names are checked
// by the applier (ValidName). False with the reason in why.
bool Decode(std::string_view file, std::vector<Entry>& entries, std::string& why);

// The checks of Decode on a patch read piece by piece: the entries are walked against the
// file's size before any data is read, then the trailer's digest and the digest of every whole
// new file are computed by streaming. The entries carry dataAt and dataLength, not data.
enum class Checked { Ok, Unreadable, Malformed };
Checked Check(Source& file, std::vector<Entry>& entries, std::string& why);

// The digest of `length` bytes of the source at `at` (false on a read error).
bool Sha256Of(Source& file, uint64_t at, uint64_t length, Digest& out);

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
// The same with the frame read piece by piece from `length` bytes of the source at `at`.
bool ApplyDelta(std::string_view oldFile, Source& file, uint64_t at, uint32_t length, uint32_t size,
                std::string& newFile);

} // namespace rtp
