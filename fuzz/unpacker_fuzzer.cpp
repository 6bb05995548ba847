// Unpacks any bytes as an update archive into a fresh program directory: nothing may be
// written outside it, and no read may pass the archive.
//
// The fuzzer's drive C: is a scratch directory of its own on tmpfs (where there is one), so
// that every path the unpacker can reach on C: lies in it and is seen by the check: the program
// directory C:\PROG (fresh for each input, with a link LINK to C:\OUTSIDE) and C:\OUTSIDE.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// One walk of the drive: whether anything new lies outside the program directory, and whether
// the drive holds more than it did fresh.
struct Walk {
    bool outside = false, changed = false;
};

Walk WalkDrive() {
    static const fs::path kFresh[] = {"OUTSIDE", "PROG", "PROG/UPGRADE", "PROG/SUB", "PROG/LINK"};
    Walk w;
    for (auto& e : fs::recursive_directory_iterator(Root())) {
        const fs::path rel = e.path().lexically_relative(Root());
        if (std::find(std::begin(kFresh), std::end(kFresh), rel) != std::end(kFresh)) continue;
        w.changed = true;
        if (*rel.begin() != "PROG") w.outside = true; // a directory made there counts too
    }
    return w;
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
    Walk w = WalkDrive();
    Check(!w.outside);
    if (w.changed) MakeProgramDir(); // the next input meets a fresh one
    return 0;
}
