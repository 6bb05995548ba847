/*
 * Packs a directory tree into one archive in memory and reads the entry table of such an archive
 * back. BuildArchive collects and checks the files, sorts them, fixes each offset while loading
 * the contents, then writes header, table, end entry and data in that order. The output is touched
 * only after the checks have passed, so a call that returns false leaves it as it was and gives
 * the reason in error.
 */
#include "archive.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace svc {
namespace fs = std::filesystem;

namespace {

// Space, control and non-ASCII bytes are refused; a byte from 0x80 up fails whether char is signed
// or not. A backslash inside a name would look like a directory separator in the archive.
bool PlainText(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
}

} // namespace

bool BuildArchive(const std::string& dir, Bytes& archive, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "not a directory: " + dir;
        return false;
    }
    struct File {
        fs::path path;
        ArchiveEntry entry;
    };
    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        // Tested before is_directory, which follows links and would let a link to a directory pass
        // as a plain one.
        if (it->is_symlink()) {
            error = "links are not served: " + p.string();
            return false;
        }
        if (it->is_directory()) continue;
        if (!it->is_regular_file()) {
            error = "not a regular file: " + p.string();
            return false;
        }
        fs::path rel = fs::relative(p, dir);
        File f{p, {}};
        f.entry.name = rel.filename().string();
        std::string d;
        for (const auto& part : rel.parent_path()) {
            if (!PlainText(part.string())) {
                error = "unusable directory name: " + p.string();
                return false;
            }
            // A file sub/bin/a.dat gets the directory sub\bin; one at the top keeps an empty
            // string.
            if (!d.empty()) d += '\\';
            d += part.string();
        }
        f.entry.directory = d;
        // The limit is one below the field size, so a zero byte always ends the stored name.
        if (f.entry.name.size() > kNameField - 1 || !PlainText(f.entry.name)) {
            error = "file name unusable in the archive (at most 11 characters): " + p.string();
            return false;
        }
        if (d.size() > kDirectoryField - 1) {
            error = "directory too long for the archive (at most 39 characters): " + p.string();
            return false;
        }
        files.push_back(std::move(f));
    }
    // An iteration error merely ends the loop, so without this test a partly listed tree would be
    // archived.
    if (ec) {
        error = "cannot read " + dir + ": " + ec.message();
        return false;
    }
    // Directory iteration has no specified order; sorting makes the layout repeatable.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return std::tie(a.entry.directory, a.entry.name) <
               std::tie(b.entry.directory, b.entry.name);
    });

    // Data starts after the header, the entries and the end entry: with two files at 2 + 68 * 3 =
    // 206, so a first file of 10 bytes puts the second at 216.
    std::uint64_t offset = 2 + kEntrySize * (files.size() + 1);
    Bytes data;
    for (auto& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        if (!in) {
            error = "cannot read " + f.path.string();
            return false;
        }
        Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        if (offset + bytes.size() > 0xFFFFFFFFu) {
            error = "archive over 4 GB";
            return false;
        }
        f.entry.offset = static_cast<std::uint32_t>(offset);
        f.entry.length = static_cast<std::uint32_t>(bytes.size());
        offset += bytes.size();
        data.insert(data.end(), bytes.begin(), bytes.end());
    }

    archive.assign(2, 0);
    for (const auto& f : files) {
        // Zeroed first, which terminates both texts and clears the last 8 bytes. The numbers
        // follow at 40 + 12 = 52.
        std::uint8_t e[kEntrySize] = {};
        std::memcpy(e, f.entry.directory.data(), f.entry.directory.size());
        std::memcpy(e + kDirectoryField, f.entry.name.data(), f.entry.name.size());
        Set32(e + 52, f.entry.offset);
        Set32(e + 56, f.entry.length);
        archive.insert(archive.end(), e, e + kEntrySize);
    }
    archive.resize(archive.size() + kEntrySize, 0); // the end of the table
    archive.insert(archive.end(), data.begin(), data.end());
    return true;
}

std::optional<std::vector<ArchiveEntry>> ReadArchiveTable(ByteView a) {
    if (a.size() < 2 || Get16(a.data()) != 0) return std::nullopt;
    std::vector<ArchiveEntry> entries;
    for (std::size_t at = 2;; at += kEntrySize) {
        // The subtraction cannot wrap: at starts at 2, which the first test covers, and advances
        // only past an entry that fitted.
        if (a.size() - at < kEntrySize) return std::nullopt;
        const std::uint8_t* e = a.data() + at;
        ArchiveEntry entry;
        entry.offset = Get32(e + 52);
        if (entry.offset == 0) return entries;
        entry.length = Get32(e + 56);
        // Stops at the field's end, so a text that fills its field without a zero byte is still
        // read correctly.
        auto text = [](const std::uint8_t* p, std::size_t n) {
            return std::string(reinterpret_cast<const char*>(p),
                               strnlen(reinterpret_cast<const char*>(p), n));
        };
        entry.directory = text(e, kDirectoryField);
        entry.name = text(e + kDirectoryField, kNameField);
        entries.push_back(std::move(entry));
    }
}

} // namespace svc
