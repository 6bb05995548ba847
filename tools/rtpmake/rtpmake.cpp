// rtpmake: makes the .RTP patch that turns the files of one program directory into those of
// another: rtpmake [--whole] OLD-DIR NEW-DIR OUT.RTP
//
// A file only in NEW-DIR is added (executable when its mode says so), one only in OLD-DIR
// deleted, one that differs replaced by a delta against the old file, or whole when the delta
// would not be smaller (always whole with --whole). Names must be DOS 8.3 names; a
// subdirectory of NEW-DIR must exist in OLD-DIR too.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "rtp.h"

namespace fs = std::filesystem;

namespace {

// Compares two directory trees and writes their difference as one patch file. Scan turns a
// directory into a Tree whose two maps share the upper-case name as key, so files match whatever
// the case of their host spelling. The main function walks the new tree for additions and changes,
// then the old tree for deletions, and hands the entries to rtp::Encode. Problems are thrown as
// exceptions and end the run with status 1. The output is opened only after encoding, so an
// earlier error leaves an existing patch untouched.
struct Tree {
    std::map<std::string, fs::path> files; // upper-case DOS name -> host path
    std::map<std::string, std::string> spelling;
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The iterators read the buffer directly and do not set the stream's flags; a file that failed
    // to open has failbit without eofbit and is caught here.
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
    return s;
}

Tree Scan(const fs::path& root) {
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // This must come before the other tests, because is_directory and is_regular_file follow
        // links and would report on the link's target.
        if (it->is_symlink()) throw std::runtime_error(it->path().string() + " is a link");
        if (it->is_directory()) continue;
        if (!it->is_regular_file())
            throw std::runtime_error(it->path().string() + " is not a plain file");
        std::string name;
        for (const auto& part : fs::relative(it->path(), root))
            name += (name.empty() ? "" : "\\") + part.string();
        if (!rtp::ValidName(name)) throw std::runtime_error(name + " is not a DOS 8.3 name");
        std::string upper = rtp::UpperName(name);
        // A host that tells case apart can hold both readme.txt and README.TXT, which are one DOS
        // name.
        if (t.files.count(upper)) throw std::runtime_error(name + " is there twice");
        t.files[upper] = it->path();
        t.spelling[upper] = name;
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    bool whole = argc > 1 && std::string(argv[1]) == "--whole";
    if (argc != 4 + (whole ? 1 : 0)) {
        std::fprintf(stderr, "usage: rtpmake [--whole] OLD-DIR NEW-DIR OUT.RTP\n");
        return 2;
    }
    // The flag counts as 1 in the indexes: OLD-DIR is argv[2] with --whole and argv[1] without.
    fs::path oldDir = argv[1 + whole], newDir = argv[2 + whole], out = argv[3 + whole];
    try {
        Tree before = Scan(oldDir), after = Scan(newDir);
        std::vector<rtp::Entry> entries;
        for (const auto& [upper, path] : after.files) {
            rtp::Entry e;
            e.name = after.spelling[upper];
            std::string bytes = Read(path);
            // Hash and size describe the complete new file even when the entry carries a delta,
            // and are taken before bytes can be moved away.
            e.after = rtp::Sha256(bytes);
            e.size = static_cast<uint32_t>(bytes.size());
            auto old = before.files.find(upper);
            if (old == before.files.end()) {
                // A file directly in NEW-DIR has an empty parent path and needs no directory
                // check.
                fs::path sub = path.lexically_relative(newDir).parent_path();
                if (!sub.empty() && !fs::is_directory(oldDir / sub))
                    throw std::runtime_error(e.name + ": its directory is new");
                e.op = rtp::Op::Add;
                bool exec =
                    (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
                e.flags = exec ? rtp::kExecutable : 0;
                e.data = std::move(bytes);
            } else {
                std::string was = Read(old->second);
                e.before = rtp::Sha256(was);
                // Equal hashes mean an unchanged file, which gets no entry.
                if (e.before == e.after) continue;
                std::string delta;
                if (!whole && rtp::MakeDelta(was, bytes, delta) && delta.size() < bytes.size()) {
                    e.op = rtp::Op::Delta;
                    e.data = std::move(delta);
                } else {
                    e.op = rtp::Op::Replace;
                    e.data = std::move(bytes);
                }
            }
            if (e.size > rtp::kMaxFileSize) throw std::runtime_error(e.name + " is too large");
            entries.push_back(std::move(e));
        }
        for (const auto& [upper, path] : before.files) {
            if (after.files.count(upper)) continue;
            rtp::Entry e;
            e.op = rtp::Op::Delete;
            e.name = before.spelling[upper];
            // A deletion carries the old file's hash, as a changed file's entry does, but no data.
            e.before = rtp::Sha256(Read(path));
            entries.push_back(std::move(e));
        }
        std::string file = rtp::Encode(entries);
        std::ofstream o(out, std::ios::binary | std::ios::trunc);
        o.write(file.data(), static_cast<std::streamsize>(file.size()));
        // Closing flushes the last buffered bytes, so the test below also sees a write that fails
        // only then.
        o.close();
        if (!o) throw std::runtime_error("cannot write " + out.string());
        std::printf("%s: %zu entries, %zu bytes\n", out.string().c_str(), entries.size(),
                    file.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rtpmake: %s\n", e.what());
        return 1;
    }
}
