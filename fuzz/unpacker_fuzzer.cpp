// Unpacks any bytes as an update archive into a fresh program directory: nothing may be
// written outside it, and no read may pass the archive.
//
// The fuzzer's drive C: is a scratch directory of its own on tmpfs (where there is one), so
// that every path the unpacker can reach on C: lies in it and is seen by the check: the program
// directory C:\PROG (fresh for each input, with a link LINK to C:\OUTSIDE) and C:\OUTSIDE.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "upgrade/archive.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Scratch {
    fs::path root;
    Scratch() {
        std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                           "/unpacker-fuzz-XXXXXX";
        Check(::mkdtemp(tmpl.data()) != nullptr);
        root = tmpl;
        fs::create_directories(root / "OUTSIDE");
        Check(::setenv("WIN16_DRIVE_C", root.c_str(), 1) == 0);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const fs::path& Root() {
    static Scratch scratch;
    return scratch.root;
}

// A fresh program directory.
void MakeProgramDir() {
    const fs::path& root = Root();
    fs::remove_all(root / "PROG");
    fs::create_directories(root / "PROG" / "UPGRADE");
    fs::create_directories(root / "PROG" / "SUB");
    fs::create_directory_symlink(root / "OUTSIDE", root / "PROG" / "LINK");
}

// Calls f(name, type) for each entry of the directory at rel (below the drive) but "." and
// "..", read straight into a buffer on the stack; false when it cannot be read.
int Drive() {
    static const int drive = ::open(Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return drive;
}

template <typename F>
bool ForEachEntry(const char* rel, F f) {
    int fd = ::openat(Drive(), rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buf[4096];
    for (;;) {
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                std::string p = std::string(rel) + "/" + e->d_name;
                if (::fstatat(Drive(), p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            f(e->d_name, type);
        }
    }
    ::close(fd);
    return true;
}

// Removes every entry of rel but those keep accepts (read whole before anything is removed).
template <typename K>
void Prune(const char* rel, K keep) {
    std::vector<std::pair<std::string, bool>> extra; // name, whether a directory
    ForEachEntry(rel, [&](const char* name, unsigned char type) {
        if (!keep(name, type)) extra.emplace_back(name, type == DT_DIR);
    });
    for (const auto& [name, dir] : extra) {
        std::string p = std::string(rel) + "/" + name;
        if (dir || ::unlinkat(Drive(), p.c_str(), 0) != 0) fs::remove_all(Root() / p);
    }
}

// After an input: nothing may have appeared on the drive but in the program directory, which
// is brought back to its fresh state.
void CheckAndReset() {
    bool outside = false, prog = false;
    Check(ForEachEntry(".", [&](const char* name, unsigned char type) {
        if (std::strcmp(name, "PROG") == 0 && type == DT_DIR)
            prog = true;
        else if (std::strcmp(name, "OUTSIDE") != 0 || type != DT_DIR)
            outside = true;
    }));
    Check(ForEachEntry("OUTSIDE", [&](const char*, unsigned char) { outside = true; }));
    Check(!outside && prog);
    int fresh = 0;
    Prune("PROG", [&](const char* name, unsigned char type) {
        bool keep = ((std::strcmp(name, "UPGRADE") == 0 || std::strcmp(name, "SUB") == 0) &&
                     type == DT_DIR) ||
                    (std::strcmp(name, "LINK") == 0 && type == DT_LNK);
        fresh += keep;
        return keep;
    });
    if (fresh != 3) {
        MakeProgramDir();
        return;
    }
    auto none = [](const char*, unsigned char) { return false; };
    Prune("PROG/UPGRADE", none);
    Prune("PROG/SUB", none);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Root(); // the drive is mapped before the platform first looks
    MakeProgramDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16 || size == 0) return 0;
    // The archive is read from memory: the drive holds nothing but the program directory.
    std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    Check(f != nullptr);
    ArchiveResult r = ArchiveResult::kOk;
    for (uint16_t i = 0; r == ArchiveResult::kOk && i < 16; ++i) {
        ArchiveEntry e;
        r = UnpackArchiveEntry(f, static_cast<uint32_t>(size), i, "C:\\PROG", "C:\\PROG\\UPGRADE",
                               e);
        if (r == ArchiveResult::kOk) Check(uint64_t{e.offset} + e.length <= size);
    }
    std::fclose(f);
    CheckAndReset();
    return 0;
}
