/*
 * Builds and parses patch files in memory, hashes contents, and makes or expands deltas. Encode
 * writes a header, the entries and a digest over both. Decode checks that digest first and then
 * walks the body through a Reader, which refuses a field longer than the bytes left. A delta's
 * result still has to be hashed by the caller, because ApplyDelta checks its length but never sees
 * the entry's after digest.
 */
#include "rtp.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <cctype>
#include <cstring>
#include <set>

namespace rtp {

namespace {

constexpr char kMagic[4] = {'R', 'T', 'P', 0x1A};
constexpr size_t kHeaderSize = 12;
constexpr size_t kDigestSize = 32;
// Two files of kMaxFileSize add up to 2^29 bytes, so the window MakeDelta picks for files within
// that limit stays below this bound.
constexpr int kMaxWindowLog = 31;

void PutWord(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// Low byte first, whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
// Reader::Long must mirror this.
void PutLong(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads fields of the file, never past its end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool Bytes(size_t n, std::string_view& out) {
        // at_ never exceeds the size, so the subtraction cannot wrap, whereas at_ + n could for a
        // huge n. A refused read leaves at_ where it was.
        if (n > bytes_.size() - at_) return false;
        out = bytes_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool Byte(uint8_t& v) {
        std::string_view b;
        if (!Bytes(1, b)) return false;
        v = static_cast<uint8_t>(b[0]);
        return true;
    }
    bool Word(uint16_t& v) {
        std::string_view b;
        if (!Bytes(2, b)) return false;
        v = static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8);
        return true;
    }
    bool Long(uint32_t& v) {
        std::string_view b;
        if (!Bytes(4, b)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
        return true;
    }
    bool Digest(rtp::Digest& d) {
        std::string_view b;
        if (!Bytes(d.size(), b)) return false;
        std::memcpy(d.data(), b.data(), d.size());
        return true;
    }
    size_t At() const { return at_; }

private:
    // A view, not a copy: the bytes must outlive the Reader and the views it hands out.
    std::string_view bytes_;
    size_t at_ = 0;
};

bool IsZero(const Digest& d) {
    for (uint8_t b : d)
        if (b) return false;
    return true;
}

bool DosChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'()-@^_`{}~", c);
}

// The split is at the first dot, so a second dot lands in ext, where DosChar refuses it. "." and
// ".." fail on their empty base, and a trailing dot as in "NAME." fails on its empty ext.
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

bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

} // namespace

Digest Sha256(std::string_view bytes) {
    Digest d{};
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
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
    // The digest covers the header and the entries, so it has to be taken after the last field and
    // before the trailer is appended.
    Digest sum = Sha256(out);
    out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    return out;
}

// On failure entries may already hold those read before the bad one, so use them only after a true
// result.
bool Decode(std::string_view file, std::vector<Entry>& entries, std::string& why) {
    entries.clear();
    // The smallest file is 12 + 32 = 44 bytes. This also guarantees that the four header reads
    // below succeed, which is why their results are not tested.
    if (file.size() < kHeaderSize + kDigestSize) return Fail(why, "the patch is truncated");
    std::string_view body = file.substr(0, file.size() - kDigestSize);
    Digest sum = Sha256(body);
    if (std::memcmp(sum.data(), file.data() + body.size(), kDigestSize) != 0)
        return Fail(why, "the patch is truncated or damaged (its checksum does not match)");
    Reader r(body);
    std::string_view magic;
    uint16_t version = 0, reserved = 0;
    uint32_t count = 0;
    r.Bytes(sizeof kMagic, magic);
    r.Word(version);
    r.Word(reserved);
    r.Long(count);
    if (magic != std::string_view(kMagic, sizeof kMagic)) return Fail(why, "not a patch file");
    if (version != kVersion || reserved != 0)
        return Fail(why, "patch version " + std::to_string(version) + " is not known");
    if (count > kMaxEntries) return Fail(why, "the patch has too many entries");
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        uint8_t op = 0;
        uint16_t nameLength = 0;
        uint32_t dataLength = 0;
        std::string_view name, data;
        std::string at = "entry " + std::to_string(i + 1) + ": ";
        // The order is the file layout, and the short circuit matters: nameLength and dataLength
        // must have been read before Bytes uses them. A false length costs no memory, since Bytes
        // returns only a view of bytes that exist.
        if (!r.Byte(op) || !r.Byte(e.flags) || !r.Word(nameLength) || !r.Bytes(nameLength, name) ||
            !r.Digest(e.before) || !r.Digest(e.after) || !r.Long(e.size) || !r.Long(dataLength) ||
            !r.Bytes(dataLength, data))
            return Fail(why, at + "runs past the end of the patch");
        e.op = static_cast<Op>(op);
        e.name = name;
        e.data = data;
        // Compared in upper case, so "a.dll" and "A.DLL" count as one file and cannot both be
        // entries.
        if (!names.insert(UpperName(e.name)).second)
            return Fail(why, at + e.name + " is named twice");
        // Only an Add may carry kExecutable; for the other operations the allowed mask is 0, so a
        // single set bit fails.
        if (e.flags & ~(e.op == Op::Add ? kExecutable : 0))
            return Fail(why, at + e.name + ": unknown flags");
        if (e.size > kMaxFileSize) return Fail(why, at + e.name + ": file too large");
        switch (e.op) {
        case Op::Add:
        case Op::Replace:
            // A zero before digest marks a file that did not exist, so Add must have one and
            // Replace must not. The new contents are in the entry itself and can be hashed here.
            if ((e.op == Op::Add) != IsZero(e.before) || e.data.size() != e.size ||
                Sha256(e.data) != e.after)
                return Fail(why, at + e.name + ": the new file does not match its checksum");
            break;
        case Op::Delta:
            // The after digest cannot be checked yet, because the new file exists only once the
            // delta is expanded against the installed one.
            if (IsZero(e.before) || e.data.empty())
                return Fail(why, at + e.name + ": bad delta entry");
            break;
        case Op::Delete:
            if (IsZero(e.before) || !IsZero(e.after) || e.size != 0 || !e.data.empty())
                return Fail(why, at + e.name + ": bad delete entry");
            break;
        default:
            return Fail(why, at + e.name + ": unknown operation " + std::to_string(op));
        }
        entries.push_back(std::move(e));
    }
    // Leftover bytes mean that the count and the contents disagree, even though the digest
    // matched.
    if (r.At() != body.size()) return Fail(why, "bytes after the last entry");
    return true;
}

bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    size_t start = 0;
    for (;;) {
        size_t cut = name.find('\\', start);
        // For the last component cut is npos, and substr shortens the huge length to what is left.
        // A leading, doubled or trailing "\" gives an empty component, which is refused.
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
    int windowLog = 10;
    // The window must span both files, or the start of the old one would slip out of reach while
    // the end of the new one is compressed. For 50000 + 50008 bytes, 2^16 = 65536 is too small, so
    // the log becomes 17.
    while (windowLog < kMaxWindowLog && (size_t{1} << windowLog) < oldFile.size() + newFile.size())
        ++windowLog;
    // The content size is stored because ApplyDelta compares it before expanding. The prefix is
    // only referenced, so oldFile must stay alive until the compression is done.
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
    if (size > kMaxFileSize) return false;
    // Both checks come before size bytes are allocated. The frame must declare exactly this length
    // and fill the whole delta, so trailing bytes or a cut frame fail; zstd's error values are too
    // large to equal either number.
    if (ZSTD_getFrameContentSize(delta.data(), delta.size()) != size ||
        ZSTD_findFrameCompressedSize(delta.data(), delta.size()) != delta.size())
        return false;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) return false;
    // The decoder's default window limit is lower than what large files need, so it is raised to
    // the bound MakeDelta uses. The prefix must be the same old file the delta was made with.
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog)) &&
              !ZSTD_isError(ZSTD_DCtx_refPrefix(d, oldFile.data(), oldFile.size()));
    if (ok) {
        newFile.resize(size);
        ZSTD_inBuffer in{delta.data(), delta.size(), 0};
        ZSTD_outBuffer out{newFile.data(), newFile.size(), 0};
        size_t left = 1;
        while (ok && left != 0) {
            // A call that neither reads nor writes a byte would repeat forever, for instance when
            // the input has run out, so lack of progress counts as failure.
            size_t before = in.pos + out.pos;
            left = ZSTD_decompressStream(d, &out, &in);
            ok = !ZSTD_isError(left) && (left == 0 || in.pos + out.pos != before);
        }
        ok = ok && in.pos == in.size && out.pos == out.size;
    }
    ZSTD_freeDCtx(d);
    // A failed expansion may have written part of the file; the caller gets an empty string
    // instead.
    if (!ok) newFile.clear();
    return ok;
}

} // namespace rtp
