/*
 * Encodes patch files, validates them, and makes and expands the deltas inside them, with OpenSSL
 * computing the SHA-256 digests and zstd the frames. Reading goes through Source, so the same
 * Check serves a file on disk and, by way of Decode, bytes in memory. Check walks the entries with
 * a bounded Reader and records where the data of each lies; the applier then hands that position
 * to ApplyDelta or copies the bytes itself. Check compares names only for duplicates, so ValidName
 * must pass before a name is used as a path. Sha256Of and ApplyDelta each keep a static buffer, so
 * neither may run in two threads at once.
 */
#include "rtp.h"

#include <openssl/evp.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_d_stableOutBuffer: expand straight into the new file
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <set>

namespace rtp {

namespace {

constexpr char kMagic[4] = {'R', 'T', 'P', 0x1A};
// Magic 4, version 2, reserved 2, entry count 4.
constexpr size_t kHeaderSize = 12;
constexpr size_t kDigestSize = 32;
// Shared by both directions, so the decoder accepts every window MakeDelta can choose; zstd's own
// default limit for streaming is lower and would refuse the larger ones.
constexpr int kMaxWindowLog = 31;

// Low byte first, as Reader::Word expects: 0x1234 is written as 34 12.
void PutWord(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void PutLong(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads fields of a source, never past `limit`: a field that does not fit sets pastEnd, a read
// that fails sets failed.
class Reader {
public:
    // at_ starts at 0 and moves only after a check against limit_, so limit_ - at_ cannot wrap.
    Reader(Source& file, uint64_t limit) : file_(file), limit_(limit) {}
    // The length is checked before the string grows, so a false length in the file cannot cause an
    // allocation larger than what is left of it.
    bool Bytes(size_t n, std::string& out) {
        if (!Fits(n)) return false;
        out.resize(n);
        return Take(out.data(), n);
    }
    // Moves on without reading. Comparing with the remainder avoids the overflow at_ + n could
    // have: with limit 100 and position 90, 10 passes and 11 is past the end.
    bool Skip(uint64_t n) {
        if (n > limit_ - at_) return Past();
        at_ += n;
        return true;
    }
    bool Byte(uint8_t& v) { return Take(&v, 1); }
    bool Word(uint16_t& v) {
        uint8_t b[2];
        if (!Take(b, 2)) return false;
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool Long(uint32_t& v) {
        uint8_t b[4];
        if (!Take(b, 4)) return false;
        v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool Digest(rtp::Digest& d) { return Take(d.data(), d.size()); }
    uint64_t At() const { return at_; }
    bool failed = false, pastEnd = false;

private:
    bool Fits(uint64_t n) { return n <= limit_ - at_ || Past(); }
    bool Past() {
        pastEnd = true;
        return false;
    }
    // The position advances only after a successful read, and a field of length 0 does not touch
    // the source.
    bool Take(void* buf, size_t n) {
        if (!Fits(n)) return false;
        if (n && !file_.Read(at_, buf, n)) {
            failed = true;
            return false;
        }
        at_ += n;
        return true;
    }
    Source& file_;
    uint64_t limit_;
    uint64_t at_ = 0;
};

bool IsZero(const Digest& d) {
    for (uint8_t b : d)
        if (b) return false;
    return true;
}

// The cast matters: a negative char passed to isalnum is undefined behaviour.
bool DosChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'()-@^_`{}~", c);
}

// Splits at the first dot. "." and ".." fail on their empty base, "A." on its empty extension, and
// "A.B.C" because its extension "B.C" contains a dot, which DosChar refuses.
bool ValidComponent(std::string_view c) {
    size_t dot = c.find('.');
    std::string_view base = c.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "" : c.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    for (char ch : base)
        if (!DosChar(ch)) return false;
    for (char ch : ext)
        if (!DosChar(ch)) return false;
    return true;
}

Checked Bad(std::string& why, std::string text) {
    why = std::move(text);
    return Checked::Malformed;
}

} // namespace

Digest Sha256(std::string_view bytes) {
    Digest d{};
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

// Two comparisons instead of at + n, which could wrap for a large position.
bool MemorySource::Read(uint64_t at, void* buf, size_t n) {
    if (at > bytes_.size() || n > bytes_.size() - at) return false;
    std::memcpy(buf, bytes_.data() + at, n);
    return true;
}

// A failed setup surfaces as bad_alloc, which PATCH.EXE's main turns into its out-of-memory exit
// code.
Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Hasher::~Hasher() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Hasher::Update(const void* bytes, size_t n) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes, n);
}

// Ends the context: OpenSSL needs it initialised again before further data, so a Hasher gives one
// digest.
Digest Hasher::Final() {
    Digest d{};
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
    return d;
}

// Memory stays at one piece whatever the length: 150000 bytes are read as 65536, 65536 and 18928.
// A length of 0 reads nothing and gives the digest of empty input.
bool Sha256Of(Source& file, uint64_t at, uint64_t length, Digest& out) {
    static char piece[kPiece];
    Hasher h;
    while (length > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, kPiece));
        if (!file.Read(at, piece, n)) return false;
        h.Update(piece, n);
        at += n;
        length -= n;
    }
    out = h.Final();
    return true;
}

std::string Hex(const Digest& d) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// Must keep the field order Check reads. An entry takes 76 bytes plus its name and data. The data
// length comes from data.size(); dataAt and dataLength are ignored.
std::string Encode(const std::vector<Entry>& entries) {
    std::string out(kMagic, sizeof kMagic);
    PutWord(out, kVersion);
    PutWord(out, 0);
    PutLong(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        out += static_cast<char>(e.op);
        out += static_cast<char>(e.flags);
        PutWord(out, static_cast<uint16_t>(e.name.size()));
        out += e.name;
        out.append(reinterpret_cast<const char*>(e.before.data()), e.before.size());
        out.append(reinterpret_cast<const char*>(e.after.data()), e.after.size());
        PutLong(out, e.size);
        PutLong(out, static_cast<uint32_t>(e.data.size()));
        out += e.data;
    }
    // Covers everything written so far, header included, so it has to be computed last.
    Digest sum = Sha256(out);
    out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    return out;
}

// Works from cheap to costly: header, then the entry fields, then the digests that read the whole
// file. Unreadable means the source failed, Malformed that the bytes are wrong. Entries walked
// before a failure stay in the vector.
Checked Check(Source& file, std::vector<Entry>& entries, std::string& why) {
    entries.clear();
    const uint64_t size = file.Size();
    if (size < kHeaderSize + kDigestSize) return Bad(why, "the patch is truncated");
    // The reader's limit leaves out the trailer, so no entry can claim the trailer's bytes as its
    // data.
    const uint64_t body = size - kDigestSize;
    Reader r(file, body);
    std::string magic;
    uint16_t version = 0, reserved = 0;
    uint32_t count = 0;
    // The size test above guarantees that the header fits, so a failure here can only be a read
    // error.
    if (!r.Bytes(sizeof kMagic, magic) || !r.Word(version) || !r.Word(reserved) || !r.Long(count))
        return Checked::Unreadable;
    if (magic != std::string_view(kMagic, sizeof kMagic)) return Bad(why, "not a patch file");
    if (version != kVersion || reserved != 0)
        return Bad(why, "patch version " + std::to_string(version) + " is not known");
    if (count > kMaxEntries) return Bad(why, "the patch has too many entries");

    // The entries against the file's size, skipping their data.
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        uint8_t op = 0;
        uint16_t nameLength = 0;
        std::string at = "entry " + std::to_string(i + 1) + ": ";
        // Short-circuiting stops at the first field that fails. dataAt has to be taken before Skip
        // moves past the data.
        if (!r.Byte(op) || !r.Byte(e.flags) || !r.Word(nameLength) ||
            !r.Bytes(nameLength, e.name) || !r.Digest(e.before) || !r.Digest(e.after) ||
            !r.Long(e.size) || !r.Long(e.dataLength) ||
            !(e.dataAt = r.At(), r.Skip(e.dataLength))) {
            if (r.failed) return Checked::Unreadable;
            return Bad(why, at + "runs past the end of the patch");
        }
        // Op has a fixed underlying type, so any byte may be cast; unknown values reach the
        // default case below.
        e.op = static_cast<Op>(op);
        // Compared in upper case because "app.exe" and "APP.EXE" are one file to DOS, and two
        // entries would then compete for one target.
        if (!names.insert(UpperName(e.name)).second)
            return Bad(why, at + e.name + " is named twice");
        // Only an added file may carry kExecutable; a file that exists passes its mode on to its
        // successor. For Add, flags 0x03 leave 0x02 after masking and are refused.
        if (e.flags & ~(e.op == Op::Add ? kExecutable : 0))
            return Bad(why, at + e.name + ": unknown flags");
        if (e.size > kMaxFileSize) return Bad(why, at + e.name + ": file too large");
        switch (e.op) {
        case Op::Add:
        case Op::Replace:
            // One comparison covers both operations: Add needs a zero digest before, Replace a
            // nonzero one. Whole files are stored as they are, so both lengths must agree.
            if ((e.op == Op::Add) != IsZero(e.before) || e.dataLength != e.size)
                return Bad(why, at + e.name + ": the new file does not match its checksum");
            break;
        case Op::Delta:
            if (IsZero(e.before) || e.dataLength == 0)
                return Bad(why, at + e.name + ": bad delta entry");
            break;
        case Op::Delete:
            if (IsZero(e.before) || !IsZero(e.after) || e.size != 0 || e.dataLength != 0)
                return Bad(why, at + e.name + ": bad delete entry");
            break;
        default:
            return Bad(why, at + e.name + ": unknown operation " + std::to_string(op));
        }
        entries.push_back(std::move(e));
    }
    // Skip already prevents overrunning; this catches the opposite, unclaimed bytes between the
    // last entry and the trailer.
    if (r.At() != body) return Bad(why, "bytes after the last entry");

    // Then the digests, read piece by piece.
    Digest sum{}, trailer{};
    if (!Sha256Of(file, 0, body, sum) || !file.Read(body, trailer.data(), trailer.size()))
        return Checked::Unreadable;
    if (sum != trailer)
        return Bad(why, "the patch is truncated or damaged (its checksum does not match)");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // A delta's result cannot be checked without the old file, so the applier compares it with
        // `after` once it is expanded.
        if (e.op != Op::Add && e.op != Op::Replace) continue;
        Digest d{};
        if (!Sha256Of(file, e.dataAt, e.dataLength, d)) return Checked::Unreadable;
        if (d != e.after)
            return Bad(why, "entry " + std::to_string(i + 1) + ": " + e.name +
                                ": the new file does not match its checksum");
    }
    return Checked::Ok;
}

bool Decode(std::string_view file, std::vector<Entry>& entries, std::string& why) {
    MemorySource source(file);
    // Check can fail with some entries already stored, so they are dropped here.
    if (Check(source, entries, why) != Checked::Ok) {
        entries.clear();
        return false;
    }
    for (Entry& e : entries)
        e.data = file.substr(static_cast<size_t>(e.dataAt), e.dataLength);
    return true;
}

// Takes one component per turn: "SUB\X.DLL" gives "SUB", then "X.DLL". A leading, trailing or
// doubled "\" yields an empty component, which is refused. In the last turn cut is npos and substr
// clamps the count to the end.
bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    size_t start = 0;
    for (;;) {
        size_t cut = name.find('\\', start);
        if (!ValidComponent(name.substr(start, cut - start))) return false;
        if (cut == std::string_view::npos) return true;
        start = cut + 1;
    }
}

std::string UpperName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool MakeDelta(std::string_view oldFile, std::string_view newFile, std::string& delta) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    if (!c) return false;
    // The old file acts as data just before the new one, so the window should span both for
    // matches to reach its start. Sizes 50000 and 50008 need 100008 bytes: 2^16 is too small, so
    // the log becomes 17.
    int windowLog = 10;
    while (windowLog < kMaxWindowLog && (size_t{1} << windowLog) < oldFile.size() + newFile.size())
        ++windowLog;
    // ApplyDelta refuses a frame without its content size, so that flag is required. The prefix is
    // referenced, not copied, and holds for one frame only: oldFile must stay alive until the
    // compression is done.
    bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_refPrefix(c, oldFile.data(), oldFile.size()));
    if (ok) {
        delta.resize(ZSTD_compressBound(newFile.size()));
        size_t n = ZSTD_compress2(c, delta.data(), delta.size(), newFile.data(), newFile.size());
        ok = !ZSTD_isError(n);
        delta.resize(ok ? n : 0);
    }
    ZSTD_freeCCtx(c);
    return ok;
}

bool ApplyDelta(std::string_view oldFile, std::string_view delta, uint32_t size,
                std::string& newFile) {
    newFile.clear();
    // Keeps the cast below from cutting the length short.
    if (delta.size() > UINT32_MAX) return false;
    MemorySource source(delta);
    return ApplyDelta(oldFile, source, 0, static_cast<uint32_t>(delta.size()), size, newFile);
}

bool ApplyDelta(std::string_view oldFile, Source& file, uint64_t at, uint32_t length, uint32_t size,
                std::string& newFile) {
    newFile.clear();
    if (size > kMaxFileSize) return false;
    // The frame must announce exactly the new file's length.
    char head[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t headLength = std::min<size_t>(length, sizeof head);
    // zstd reports an unknown size or a bad header as huge 64-bit values, which no 32-bit size
    // equals, so those frames fail here too, before any memory is reserved.
    if (!file.Read(at, head, headLength) || ZSTD_getFrameContentSize(head, headLength) != size)
        return false;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) return false;
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog)) &&
              !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1)) &&
              !ZSTD_isError(ZSTD_DCtx_refPrefix(d, oldFile.data(), oldFile.size()));
    static char piece[kPiece];
    if (ok) {
        // Sized once, before the loop: with a stable output buffer zstd expands straight into it
        // and refers back to it, so it must not move or change between calls.
        newFile.resize(size);
        ZSTD_outBuffer out{newFile.data(), newFile.size(), 0};
        // Starts empty, so the first turn loads a piece.
        ZSTD_inBuffer in{piece, 0, 0};
        uint64_t read = 0; // of the frame
        // Any nonzero value enters the loop; zstd returns 0 once the frame is complete.
        size_t left = 1;
        while (ok && left != 0) {
            if (in.pos == in.size && read < length) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(length - read, kPiece));
                ok = file.Read(at + read, piece, n);
                read += n;
                in = {piece, n, 0};
                if (!ok) break;
            }
            // A call that neither consumes nor produces anything is accepted only if more input
            // can still be loaded. Otherwise a truncated frame would loop forever.
            size_t before = in.pos + out.pos;
            left = ZSTD_decompressStream(d, &out, &in);
            ok = !ZSTD_isError(left) &&
                 (left == 0 || in.pos + out.pos != before || (in.pos == in.size && read < length));
        }
        // The frame ends exactly at the end of the data and gives exactly the new file.
        ok = ok && read == length && in.pos == in.size && out.pos == out.size;
    }
    ZSTD_freeDCtx(d);
    if (!ok) newFile.clear();
    return ok;
}

} // namespace rtp
