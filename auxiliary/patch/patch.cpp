// PATCH.EXE: applies a .RTP patch to the files of the program directory: patch FILE.RTP
//
// Everything is checked before anything changes: the whole patch, every name (inside the
// program directory, no link on the way) and every old file (its checksum). The new files are
// then made and written under temporary names beside their targets; only when all are written
// are they renamed into place and the files to delete deleted. A file already in its new state
// is left as it is, so a run that was cut short while renaming can be run again.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "progdir.h"
#include "rtp.h"
#include "win16/dos.h"
#include "win16/dosext.h"
#include "win16/filereplace.h"
#include "win16/module.h"

namespace {

// Exit codes, one per kind of failure.
enum Exit {
    kApplied = 0,
    kUsage = 1,        // not one argument, or no program directory
    kUnreadable = 2,   // the patch file cannot be read
    kMalformed = 3,    // the patch is truncated, damaged or not a patch
    kUnsafePath = 4,   // a bad name, or one that leads outside the program directory or onto a
                       // directory
    kWrongOldFile = 5, // an installed file is neither the old nor the new one
    kBadNewFile = 6,   // a delta does not give the new file
    kWriteFailed = 7,  // a new file cannot be written (disk full, no room for the name)
    kPlaceFailed = 8,  // a new file cannot be put in place or an old one deleted
    kNoMemory = 9,
};

struct Work {
    const rtp::Entry* entry;
    std::string target; // DOS path
    std::string temp;
    bool exists = false;
    std::string old;   // the installed file
    bool done = false; // already in its new state
};

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "PATCH: %s\n", text.c_str());
    return code;
}

bool ReadFile(const std::string& path, std::string& out, size_t limit) {
    std::FILE* f = dos_fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= limit)
        out.append(buf, n);
    bool ok = !std::ferror(f) && out.size() <= limit;
    std::fclose(f);
    return ok;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    dos_remove(path.c_str()); // a stale file, or a link left there, is not written through
    std::FILE* f = dos_fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = dos_commit(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void RemoveTemps(const std::vector<Work>& work) {
    for (const Work& w : work)
        if (!w.temp.empty()) dos_remove(w.temp.c_str());
}

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

int Apply(const std::string& patchPath) {
    std::string dir = aux::ProgramDirectory(Win16ProgramInstance());
    if (!aux::EnterDirectory(dir)) return Fail(kUsage, "cannot enter the program directory");

    std::string file, why;
    if (!ReadFile(patchPath, file, rtp::kMaxFileSize * size_t{2}))
        return Fail(kUnreadable, "cannot read " + patchPath);
    std::vector<rtp::Entry> entries;
    if (!rtp::Decode(file, entries, why)) return Fail(kMalformed, patchPath + ": " + why);

    // Every target and old file, before anything is written.
    std::vector<Work> work;
    for (const rtp::Entry& e : entries) {
        if (!rtp::ValidName(e.name))
            return Fail(kUnsafePath,
                        Quote(e.name) + " is not a file name of the program directory");
        Work w{&e, aux::Join(dir, e.name), "", false, "", false};
        int inside = dos_within(dir.c_str(), w.target.c_str());
        if (inside == 0)
            return Fail(kUnsafePath, Quote(e.name) + " lies outside the program directory");
        if (inside < 0) return Fail(kWrongOldFile, "no directory for " + Quote(e.name));
        unsigned attrib = 0;
        w.exists = _dos_getfileattr(w.target.c_str(), &attrib) == 0;
        if (w.exists && (attrib & _A_SUBDIR))
            return Fail(kUnsafePath, Quote(e.name) + " is a directory");
        if (w.exists && !ReadFile(w.target, w.old, rtp::kMaxFileSize))
            return Fail(kWrongOldFile, "cannot read " + Quote(e.name));
        rtp::Digest now = rtp::Sha256(w.old);
        bool isOld = e.op == rtp::Op::Add ? !w.exists : w.exists && now == e.before;
        w.done = e.op == rtp::Op::Delete ? !w.exists : w.exists && now == e.after;
        if (!isOld && !w.done)
            return Fail(kWrongOldFile, Quote(e.name) + " is not the file this patch expects");
        work.push_back(std::move(w));
    }

    // The new files, under temporary names beside their targets.
    int n = 0;
    for (Work& w : work) {
        const rtp::Entry& e = *w.entry;
        if (w.done || e.op == rtp::Op::Delete) continue;
        std::string made;
        const std::string* bytes = &e.data;
        if (e.op == rtp::Op::Delta) {
            if (!rtp::ApplyDelta(w.old, e.data, e.size, made) || rtp::Sha256(made) != e.after) {
                RemoveTemps(work);
                return Fail(kBadNewFile, "the delta of " + Quote(e.name) + " does not apply");
            }
            bytes = &made;
        }
        char temp[16];
        std::snprintf(temp, sizeof temp, "~RTP%04X.TMP", n++ & 0xFFFF);
        w.temp = aux::Join(aux::DirectoryOf(w.target), temp);
        bool ok = dos_within(dir.c_str(), w.temp.c_str()) == 1 && WriteFile(w.temp, *bytes);
        if (ok && w.exists) ok = dos_copymode(w.target.c_str(), w.temp.c_str()) == 0;
        if (ok && !w.exists) ok = dos_setexec(w.temp.c_str(), e.flags & rtp::kExecutable) == 0;
        if (!ok) {
            RemoveTemps(work);
            return Fail(kWriteFailed, "cannot write the new " + Quote(e.name));
        }
    }

    // Everything is ready: into place.
    for (Work& w : work) {
        if (w.temp.empty()) continue;
        if (dos_replace(w.temp.c_str(), w.target.c_str()) != 0) {
            RemoveTemps(work);
            return Fail(kPlaceFailed, "cannot put the new " + Quote(w.entry->name) + " in place");
        }
        w.temp.clear();
    }
    for (Work& w : work) {
        if (w.done || w.entry->op != rtp::Op::Delete) continue;
        _dos_setfileattr(w.target.c_str(), _A_NORMAL);
        if (dos_remove(w.target.c_str()) != 0)
            return Fail(kPlaceFailed, "cannot delete " + Quote(w.entry->name));
    }
    return kApplied;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail(kUsage, "usage: patch FILE.RTP");
    try {
        return Apply(argv[1]);
    } catch (const std::bad_alloc&) {
        return Fail(kNoMemory, "out of memory");
    }
}
