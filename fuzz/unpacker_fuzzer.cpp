// Unpacks any bytes as an update archive into a fresh program directory: nothing may be
// written outside it, and no read may pass the archive.

#include <unistd.h>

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

const fs::path& Scratch() {
    static fs::path p = [] {
        fs::path s = fs::temp_directory_path() / ("unpacker-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(s / "outside");
        return s;
    }();
    return p;
}

// The host path as a DOS path on C:, the host root.
std::string Dos(const fs::path& p) {
    std::string s = "C:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Files anywhere in the scratch directory but the program directory and the archive.
size_t FilesOutside() {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(Scratch())) {
        if (e.is_directory() || e.path() == Scratch() / "archive.dat") continue;
        auto rel = fs::relative(e.path(), Scratch() / "prog");
        if (rel.empty() || *rel.begin() == "..") ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const fs::path& s = Scratch();
    fs::remove_all(s / "prog");
    fs::create_directories(s / "prog" / "UPGRADE");
    fs::create_directories(s / "prog" / "SUB");
    fs::path archive = s / "archive.dat";
    std::FILE* out = std::fopen(archive.c_str(), "wb");
    Check(out && std::fwrite(data, 1, size, out) == size && std::fclose(out) == 0);

    std::string prog = Dos(s / "prog"), staging = Dos(s / "prog" / "UPGRADE");
    std::FILE* f = std::fopen(archive.c_str(), "rb");
    Check(f != nullptr);
    ArchiveResult r = ArchiveResult::kOk;
    for (uint16_t i = 0; r == ArchiveResult::kOk && i < 64; ++i) {
        ArchiveEntry e;
        r = UnpackArchiveEntry(f, static_cast<uint32_t>(size), i, prog.c_str(), staging.c_str(),
                               e);
        if (r == ArchiveResult::kOk) Check(uint64_t{e.offset} + e.length <= size);
    }
    std::fclose(f);
    Check(FilesOutside() == 0);
    return 0;
}
