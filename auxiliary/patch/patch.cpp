// PATCH.EXE: applies a .RTP patch to the files of the program directory: patch FILE.RTP
//
// Everything is checked before anything changes: the whole patch, every name (inside the
// program directory, no link on the way) and every old file (its checksum). Temporary files a
// killed run left beside the targets are removed. The new files are then made and written under
// temporary names beside their targets; only when all are written are they renamed into place
// and the files to delete deleted. A file already in its new state is left as it is, so a run
// that was cut short while renaming can be run again.
//
// The patch is read piece by piece, and whole new files are copied from it the same way; only a
// delta holds its old and new file in memory. A termination request (SIGTERM) before the first
// rename stops the run and removes the temporary files; once renaming has begun it is finished.
#include <csignal>
#include <cstdio>
#include <new>
#include <set>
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
    kStopped = 10, // asked to end before anything changed
};

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnTerminate(int) {
    g_stop = 1;
}

char g_piece[rtp::kPiece];

// The patch file, read where needed.
class PatchFile : public rtp::Source {
public:
    explicit PatchFile(const std::string& path) : f_(dos_fopen(path.c_str(), "rb")) {
        if (f_ && std::fseek(f_, 0, SEEK_END) == 0) {
            long n = std::ftell(f_);
            if (n >= 0) {
                size_ = static_cast<uint64_t>(n);
                open_ = true;
            }
        }
    }
    ~PatchFile() override {
        if (f_) std::fclose(f_);
    }
    PatchFile(const PatchFile&) = delete;
    PatchFile& operator=(const PatchFile&) = delete;
    bool Open() const { return open_; }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t at, void* buf, size_t n) override {
        return at <= size_ && n <= size_ - at &&
               std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0 &&
               std::fread(buf, 1, n, f_) == n;
    }

private:
    std::FILE* f_;
    bool open_ = false;
    uint64_t size_ = 0;
};

struct Work {
    const rtp::Entry* entry;
    std::string target; // DOS path
    std::string temp;
    bool exists = false;
    bool done = false; // already in its new state
};

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "PATCH: %s\n", text.c_str());
    return code;
}

// The checksum of an installed file, read piece by piece.
bool DigestOf(const std::string& path, rtp::Digest& out) {
    std::FILE* f = dos_fopen(path.c_str(), "rb");
    if (!f) return false;
    rtp::Hasher h;
    size_t n;
    while ((n = std::fread(g_piece, 1, sizeof g_piece, f)) > 0)
        h.Update(g_piece, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    out = h.Final();
    return ok;
}

bool ReadFile(const std::string& path, std::string& out, size_t limit) {
    std::FILE* f = dos_fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    size_t n;
    while ((n = std::fread(g_piece, 1, sizeof g_piece, f)) > 0 && out.size() <= limit)
        out.append(g_piece, n);
    bool ok = !std::ferror(f) && out.size() <= limit;
    std::fclose(f);
    return ok;
}

enum class Made { Ok, WriteFailed, Stopped, Changed };

// Writes a new file at path: `bytes`, or when null `length` bytes of the patch at `at`, whose
// digest must be `after` (the patch may have changed since it was checked).
Made WriteNew(const std::string& path, const std::string* bytes, PatchFile& patch, uint64_t at,
              uint32_t length, const rtp::Digest& after) {
    dos_remove(path.c_str()); // a stale file, or a link left there, is not written through
    std::FILE* f = dos_fopen(path.c_str(), "wb");
    if (!f) return Made::WriteFailed;
    Made made = Made::Ok;
    if (bytes) {
        if (std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size())
            made = Made::WriteFailed;
    } else {
        rtp::Hasher h;
        for (uint64_t done = 0; made == Made::Ok && done < length;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, sizeof g_piece));
            if (g_stop)
                made = Made::Stopped;
            else if (!patch.Read(at + done, g_piece, n))
                made = Made::Changed;
            else if (std::fwrite(g_piece, 1, n, f) != n)
                made = Made::WriteFailed;
            h.Update(g_piece, n);
            done += n;
        }
        if (made == Made::Ok && h.Final() != after) made = Made::Changed;
    }
    if (dos_commit(f) != 0 && made == Made::Ok) made = Made::WriteFailed;
    if (std::fclose(f) != 0 && made == Made::Ok) made = Made::WriteFailed;
    return made;
}

void RemoveTemps(const std::vector<Work>& work) {
    for (const Work& w : work)
        if (!w.temp.empty()) dos_remove(w.temp.c_str());
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The temporary files (~RTP + four hex digits + .TMP) a killed run left in the directories of
// the targets: every one goes, whether that run died writing them or renaming them.
void RemoveLeftTemps(const std::string& dir, const std::vector<Work>& work) {
    std::set<std::string> dirs;
    for (const Work& w : work)
        dirs.insert(rtp::UpperName(aux::DirectoryOf(w.target)));
    for (const std::string& d : dirs) {
        std::vector<std::string> stale;
        find_t f{};
        for (unsigned rc = _dos_findfirst(aux::Join(d, "~RTP????.TMP").c_str(), _A_NORMAL, &f);
             rc == 0; rc = _dos_findnext(&f)) {
            std::string name = rtp::UpperName(f.name);
            if (name.size() == 12 && name.compare(0, 4, "~RTP") == 0 &&
                name.compare(8, 4, ".TMP") == 0 && IsHex(name[4]) && IsHex(name[5]) &&
                IsHex(name[6]) && IsHex(name[7]))
                stale.push_back(aux::Join(d, f.name));
        }
        _dos_findclose(&f);
        for (const std::string& path : stale)
            if (dos_within(dir.c_str(), path.c_str()) == 1) dos_remove(path.c_str());
    }
}

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

int Apply(const std::string& patchPath) {
    std::string dir = aux::ProgramDirectory(Win16ProgramInstance());
    if (!aux::EnterDirectory(dir)) return Fail(kUsage, "cannot enter the program directory");

    PatchFile patch(patchPath);
    if (!patch.Open()) return Fail(kUnreadable, "cannot read " + patchPath);
    std::vector<rtp::Entry> entries;
    std::string why;
    switch (rtp::Check(patch, entries, why)) {
    case rtp::Checked::Ok:
        break;
    case rtp::Checked::Unreadable:
        return Fail(kUnreadable, "cannot read " + patchPath);
    case rtp::Checked::Malformed:
        return Fail(kMalformed, patchPath + ": " + why);
    }

    // Every target and old file, before anything is written.
    std::vector<Work> work;
    for (const rtp::Entry& e : entries) {
        if (!rtp::ValidName(e.name))
            return Fail(kUnsafePath,
                        Quote(e.name) + " is not a file name of the program directory");
        Work w{&e, aux::Join(dir, e.name), "", false, false};
        int inside = dos_within(dir.c_str(), w.target.c_str());
        if (inside == 0)
            return Fail(kUnsafePath, Quote(e.name) + " lies outside the program directory");
        if (inside < 0) return Fail(kWrongOldFile, "no directory for " + Quote(e.name));
        unsigned attrib = 0;
        w.exists = _dos_getfileattr(w.target.c_str(), &attrib) == 0;
        if (w.exists && (attrib & _A_SUBDIR))
            return Fail(kUnsafePath, Quote(e.name) + " is a directory");
        rtp::Digest now = rtp::Sha256("");
        if (w.exists && !DigestOf(w.target, now))
            return Fail(kWrongOldFile, "cannot read " + Quote(e.name));
        bool isOld = e.op == rtp::Op::Add ? !w.exists : w.exists && now == e.before;
        w.done = e.op == rtp::Op::Delete ? !w.exists : w.exists && now == e.after;
        if (!isOld && !w.done)
            return Fail(kWrongOldFile, Quote(e.name) + " is not the file this patch expects");
        work.push_back(std::move(w));
    }
    RemoveLeftTemps(dir, work);

    // The new files, under temporary names beside their targets.
    int n = 0;
    for (Work& w : work) {
        const rtp::Entry& e = *w.entry;
        if (w.done || e.op == rtp::Op::Delete) continue;
        if (g_stop) break;
        std::string made;
        if (e.op == rtp::Op::Delta) {
            std::string old;
            bool ok = ReadFile(w.target, old, rtp::kMaxFileSize) && rtp::Sha256(old) == e.before;
            if (!ok) {
                RemoveTemps(work);
                return Fail(kWrongOldFile, Quote(e.name) + " changed while the patch ran");
            }
            if (!rtp::ApplyDelta(old, patch, e.dataAt, e.dataLength, e.size, made) ||
                rtp::Sha256(made) != e.after) {
                RemoveTemps(work);
                return Fail(kBadNewFile, "the delta of " + Quote(e.name) + " does not apply");
            }
        }
        char temp[16];
        std::snprintf(temp, sizeof temp, "~RTP%04X.TMP", n++ & 0xFFFF);
        w.temp = aux::Join(aux::DirectoryOf(w.target), temp);
        Made result = dos_within(dir.c_str(), w.temp.c_str()) == 1
                          ? WriteNew(w.temp, e.op == rtp::Op::Delta ? &made : nullptr, patch,
                                     e.dataAt, e.dataLength, e.after)
                          : Made::WriteFailed;
        bool ok = result == Made::Ok;
        if (ok && w.exists) ok = dos_copymode(w.target.c_str(), w.temp.c_str()) == 0;
        if (ok && !w.exists) ok = dos_setexec(w.temp.c_str(), e.flags & rtp::kExecutable) == 0;
        if (!ok) {
            RemoveTemps(work);
            if (result == Made::Stopped) break;
            if (result == Made::Changed)
                return Fail(kMalformed, patchPath + " changed while the patch ran");
            return Fail(kWriteFailed, "cannot write the new " + Quote(e.name));
        }
    }
    if (g_stop) {
        RemoveTemps(work);
        return Fail(kStopped, "stopped before any file was changed");
    }

    // Everything is ready: into place. From here on a termination request waits for the end.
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
    std::signal(SIGTERM, OnTerminate);
    if (argc != 2) return Fail(kUsage, "usage: patch FILE.RTP");
    try {
        return Apply(argv[1]);
    } catch (const std::bad_alloc&) {
        return Fail(kNoMemory, "out of memory");
    }
}
