// The update archive and its unpacking.
#include "upgrade/archive.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "win16/dos.h"
#include "win16/filereplace.h"

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters; the bytes 10 02 00 00 give 0x210. Each byte is widened before its shift because p[3] <<
// 24 as a plain int could reach the sign bit.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Folds case byte by byte. The casts to unsigned char are needed because toupper is undefined for
// negative values other than EOF.
bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Empty parts are dropped, so leading, doubled and trailing separators vanish: "\A\\B/" gives A
// and B. Whether the path was rooted is lost here and must be tested by the caller.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The test n >= m comes first because n - m is unsigned and would wrap for a name shorter than the
// extension.
bool HasExtension(const char* name, const char* ext) {
    size_t n = std::strlen(name), m = std::strlen(ext);
    return n >= m && IEquals(name + (n - m), ext);
}

bool IsProgram(const char* name) {
    return HasExtension(name, ".EXE") || HasExtension(name, ".DLL") || HasExtension(name, ".COM");
}

} // namespace

// Collects the parts in a list and joins them at the end; out is written only on success. With
// base "C:\APP", "..\X" gives "C:\X" and an empty path gives the base itself. The base must begin
// with a drive letter and a colon.
bool NormaliseDosPath(const char* path, const char* base, char* out, size_t size) {
    std::string p = path ? path : "", b = base ? base : "";
    if (b.size() < 2 || b[1] != ':') return false;
    std::string drive = b.substr(0, 2);
    std::vector<std::string> parts;
    std::string rest = p;
    if (p.size() >= 2 && p[1] == ':') {
        drive = p.substr(0, 2);
        rest = p.substr(2);
        if (!IEquals(drive, b.substr(0, 2)) && (rest.empty() || (rest[0] != '\\' && rest[0] != '/')))
            return false; // the current directory of another drive is not known here
    }
    // A relative path starts from the base's parts, while a rooted one leaves the list empty and
    // so starts at the root.
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
        if (!IEquals(drive, b.substr(0, 2))) return false;
        parts = Split(b.substr(2));
    }
    for (const std::string& c : Split(rest)) {
        if (c == ".") continue;
        if (c == "..") {
            // Climbing above the root is an error, not a stay at the root.
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    std::string r = drive;
    r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
    for (const std::string& c : parts)
        r += "\\" + c;
    // Only a bare root ends in a backslash ("C:\"); ArchiveTarget strips it before comparing.
    if (parts.empty()) r += "\\";
    if (r.size() + 1 > size) return false;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return true;
}

ArchiveResult DecodeArchiveEntry(const uint8_t* bytes, ArchiveEntry& e) {
    // Both fixed-width texts must hold a zero before they are copied, since the string calls below
    // run up to it.
    if (!std::memchr(bytes, 0, 40) || !std::memchr(bytes + 40, 0, 12))
        return ArchiveResult::kBadEntry;
    std::memcpy(e.directory, bytes, 40);
    std::memcpy(e.name, bytes + 40, 12);
    e.offset = Le32(bytes + 52);
    e.length = Le32(bytes + 56);
    // Tested before the name, so that a closing entry of all zeros ends the table instead of
    // failing for its empty name.
    if (e.offset == 0) return ArchiveResult::kEnd;
    size_t n = std::strlen(e.name);
    if (n == 0 || n > 11 || std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0)
        return ArchiveResult::kBadEntry;
    // ArchiveTarget appends the name to a directory that is already resolved and does not
    // normalise again, so the name must be a single plain part.
    for (const char* c = e.name; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':' || *c == '*' || *c == '?' ||
            static_cast<unsigned char>(*c) < 32)
            return ArchiveResult::kBadEntry;
    // Separators are allowed here because the directory may be a path, and a colon only as its
    // second character. Parts such as ".." pass and are resolved by ArchiveTarget.
    for (const char* c = e.directory; *c; ++c)
        if (static_cast<unsigned char>(*c) < 32 || *c == '*' || *c == '?' ||
            (*c == ':' && c != e.directory + 1))
            return ArchiveResult::kBadEntry;
    return ArchiveResult::kOk;
}

ArchiveResult ReadArchiveEntry(std::FILE* archive, uint32_t archiveSize, uint16_t index,
                               ArchiveEntry& e) {
    // Entry 3 starts at 2 + 68 * 3 = 206, so the archive must have at least 274 bytes.
    uint64_t at = kArchiveHeader + static_cast<uint64_t>(kArchiveEntryBytes) * index;
    if (at + kArchiveEntryBytes > archiveSize) return ArchiveResult::kBadEntry;
    uint8_t bytes[kArchiveEntryBytes];
    if (std::fseek(archive, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof bytes, archive) != sizeof bytes)
        return ArchiveResult::kIoError;
    ArchiveResult r = DecodeArchiveEntry(bytes, e);
    if (r != ArchiveResult::kOk) return r;
    // The sum needs 64 bits: in 32, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and
    // pass.
    if (static_cast<uint64_t>(e.offset) + e.length > archiveSize) return ArchiveResult::kBadEntry;
    return ArchiveResult::kOk;
}

ArchiveResult ArchiveTarget(const ArchiveEntry& e, const char* programDir, const char* stagingDir,
                            char* target, size_t size) {
    char dir[300], root[300];
    // Normalising the program directory against itself requires a full path with a drive and gives
    // it the same form as dir, so the two can be compared as text.
    if (!NormaliseDosPath(programDir, programDir, root, sizeof root)) return ArchiveResult::kOutside;
    const char* d = e.directory[0] ? e.directory : stagingDir;
    if (!NormaliseDosPath(d, root, dir, sizeof dir)) return ArchiveResult::kOutside;
    std::string r = root, t = dir;
    if (r.back() == '\\') r.pop_back();
    if (t.back() == '\\') t.pop_back();
    // The prefix must end at a separator: for root "C:\APP", "C:\APP\NEW" passes, but "C:\APPS"
    // fails because its character 6 is "S".
    if (t.size() < r.size() || !IEquals(t.substr(0, r.size()), r) ||
        (t.size() > r.size() && t[r.size()] != '\\'))
        return ArchiveResult::kOutside;
    t += "\\";
    t += e.name;
    if (t.size() + 1 > size || t.size() > 259) return ArchiveResult::kOutside;
    std::memcpy(target, t.c_str(), t.size() + 1);
    return ArchiveResult::kOk;
}

ArchiveResult ExtractArchiveFile(std::FILE* archive, const ArchiveEntry& e,
                                 const char* programDir, const char* target) {
    // Directories from the program directory down: each must be a real directory inside it.
    std::string t = target, root = programDir;
    if (!root.empty() && root.back() == '\\') root.pop_back();
    size_t cut = t.rfind('\\');
    // A file directly in the program directory has cut equal to root.size(), and the loop below
    // then does nothing.
    if (cut == std::string::npos || cut < root.size()) return ArchiveResult::kOutside;
    // Parents come before children, since each dos_mkdir makes one level. For "C:\APP" and
    // "C:\APP\A\B\F.TXT" the loop stops at i = 8 for "C:\APP\A" and at i = 10 for "C:\APP\A\B".
    for (size_t i = root.size() + 1; i <= cut; ++i) {
        if (i != cut && t[i] != '\\') continue;
        std::string sub = t.substr(0, i);
        int w = dos_within(programDir, sub.c_str());
        if (w == 0) return ArchiveResult::kOutside;
        if (w < 0 || dos_access(sub.c_str(), 0) != 0) {
            if (dos_mkdir(sub.c_str()) != 0) return ArchiveResult::kIoError;
            if (dos_within(programDir, sub.c_str()) != 1) return ArchiveResult::kOutside;
        }
    }
    if (dos_within(programDir, target) != 1) return ArchiveResult::kOutside;
    bool exists = dos_filelength(target) >= 0;
    if (!exists && dos_access(target, 0) == 0)
        return ArchiveResult::kOutside; // a directory or a device of that name

    // The temporary file lies in the target's own directory, so the final replace stays on one
    // volume. Until then an existing target keeps its old content.
    std::string temp = t.substr(0, cut) + "\\~REFRESH.TMP";
    if (dos_within(programDir, temp.c_str()) != 1) return ArchiveResult::kOutside;
    dos_remove(temp.c_str());
    std::FILE* out = dos_fopen(temp.c_str(), "wb");
    if (!out) return ArchiveResult::kIoError;
    bool ok = std::fseek(archive, static_cast<long>(e.offset), SEEK_SET) == 0;
    uint8_t buf[1024];
    // A length of 2500 is copied as 1024, 1024 and 452 bytes; a length of 0 leaves an empty file.
    // A short read or write ends the loop.
    for (uint32_t left = e.length; ok && left > 0;) {
        size_t n = left < sizeof buf ? left : sizeof buf;
        ok = std::fread(buf, 1, n, archive) == n && std::fwrite(buf, 1, n, out) == n;
        left -= static_cast<uint32_t>(n);
    }
    ok = ok && dos_commit(out) == 0;
    // fclose stands first in the condition so that the file is closed even after an earlier
    // failure.
    ok = std::fclose(out) == 0 && ok;
    if (ok) {
        // An existing target's setting carries over, even if it is off for an .EXE. The extension
        // decides only for a new file or when the setting cannot be read. It is set on the
        // temporary file, so the target appears with it already in place.
        int wasExec = exists ? dos_getexec(target) : -1;
        if (wasExec == 1 || (wasExec < 0 && IsProgram(e.name))) ok = dos_setexec(temp.c_str(), 1) == 0;
    }
    if (ok) ok = dos_replace(temp.c_str(), target) == 0;
    if (!ok) {
        dos_remove(temp.c_str());
        return ArchiveResult::kIoError;
    }
    return ArchiveResult::kOk;
}

// Results other than kOk are passed on unchanged, so kEnd arrives the same way as an error and the
// caller must tell them apart. No position is kept between calls: index alone picks the entry.
ArchiveResult UnpackArchiveEntry(std::FILE* archive, uint32_t archiveSize, uint16_t index,
                                 const char* programDir, const char* stagingDir, ArchiveEntry& e) {
    ArchiveResult r = ReadArchiveEntry(archive, archiveSize, index, e);
    if (r != ArchiveResult::kOk) return r;
    char target[300];
    r = ArchiveTarget(e, programDir, stagingDir, target, sizeof target);
    if (r != ArchiveResult::kOk) return r;
    return ExtractArchiveFile(archive, e, programDir, target);
}
