// Unpacking the update archive: files land where their entries say inside the program
// directory, and a crafted archive writes nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/dirs.h"
#include "upgrade/archive.h"
#include "win16/dos.h"

namespace fs = std::filesystem;

namespace {

// Builds archive images in memory, unpacks them entry by entry and checks what reached the disk.
// Build turns File records into a table of 68-byte entries followed by the files' bytes, and Run
// feeds that to UnpackArchiveEntry until the result is not kOk. The fixture holds a program
// directory, its UPGRADE staging directory and a sibling, outside, that must stay empty.
struct File {
    std::string directory, name, bytes;
    int64_t offset = -1; // -1: where the builder puts it
    // -1 takes the size of bytes. Any other length goes into the entry while the body keeps its
    // real size, so an entry can claim more than there is.
    int64_t length = -1;
};

std::string Le32(uint32_t v) {
    std::string s(4, 0);
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Header, entries, an ending entry (unless dropped), then the files' bytes.
std::string Build(const std::vector<File>& files, bool endEntry = true) {
    // Offsets count from the start of the archive, so the first file's bytes begin where the table
    // ends: one file and an ending entry give 2 + 68 * 2 = 138.
    size_t table = 2 + 68 * (files.size() + (endEntry ? 1 : 0));
    std::string head(2, 0), body;
    for (const File& f : files) {
        std::string e(68, 0);
        // Longer texts are cut, and one that fills its field (40 characters here, 12 for the name)
        // leaves no ending zero in it.
        e.replace(0, std::min<size_t>(f.directory.size(), 40), f.directory.substr(0, 40));
        e.replace(40, std::min<size_t>(f.name.size(), 12), f.name.substr(0, 12));
        uint32_t off = f.offset >= 0 ? static_cast<uint32_t>(f.offset)
                                     : static_cast<uint32_t>(table + body.size());
        uint32_t len = f.length >= 0 ? static_cast<uint32_t>(f.length)
                                     : static_cast<uint32_t>(f.bytes.size());
        e.replace(52, 4, Le32(off));
        e.replace(56, 4, Le32(len));
        head += e;
        body += f.bytes;
    }
    if (endEntry) head += std::string(68, 0);
    return head + body;
}

class Unpack : public ::testing::Test {
protected:
    Unpack() {
        fs::create_directories(root.Path() / "prog" / "UPGRADE");
        fs::create_directories(root.Path() / "outside");
        prog = root.Dos("prog");
        staging = root.Dos("prog\\UPGRADE");
    }
    // Unpacks every entry; the result of the first that is not kOk.
    ArchiveResult Run(const std::string& archive) {
        root.Write("archive.dat", archive);
        std::FILE* f = std::fopen(root.Host("archive.dat").c_str(), "rb");
        ArchiveResult r = ArchiveResult::kOk;
        // Nothing but a result other than kOk stops the loop, so a fully unpacked archive shows as
        // kEnd and a refusal as some other value.
        for (uint16_t i = 0; r == ArchiveResult::kOk; ++i) {
            ArchiveEntry e;
            r = UnpackArchiveEntry(f, static_cast<uint32_t>(archive.size()), i, prog.c_str(),
                                   staging.c_str(), e);
        }
        std::fclose(f);
        return r;
    }
    size_t Count(const fs::path& dir) {
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::end(it); ++it)
            n += it->is_regular_file() ? 1 : 0;
        return n;
    }
    kittest::TempDir root{"unpack"};
    std::string prog, staging;
};

TEST_F(Unpack, WritesEachEntryInPlace) {
    fs::create_directories(root.Path() / "prog" / "Sub");
    root.Write("prog/VL1.EXE", "old");
    fs::permissions(root.Path() / "prog" / "VL1.EXE", fs::perms::owner_all);
    // An empty directory means the staging directory, a relative one starts at the program
    // directory, and the full program path is accepted too. The ".." inside the third entry is
    // allowed because the result, Deep, stays inside; Deep does not exist yet and has to be
    // created.
    std::string a = Build({{"", "readme.rtp", "patch"},
                           {"sub", "new.dll", "library"},
                           {"Sub\\..\\Deep\\", "x.txt", "deep"},
                           {prog, "vl1.exe", "new client"},
                           {"", "empty.txt", ""}});
    ASSERT_EQ(Run(a), ArchiveResult::kEnd);
    EXPECT_EQ(root.Read("prog/UPGRADE/readme.rtp"), "patch");
    EXPECT_EQ(root.Read("prog/Sub/new.dll"), "library");
    EXPECT_EQ(root.Read("prog/Deep/x.txt"), "deep");
    EXPECT_EQ(root.Read("prog/VL1.EXE"), "new client"); // matched whatever the case
    // On a host file system that ignores case both spellings name one file, so the lower-case name
    // counts as wrong only when the upper-case one is missing.
    EXPECT_FALSE(root.Exists("prog/vl1.exe") && !root.Exists("prog/VL1.EXE"));
    EXPECT_TRUE(root.Exists("prog/UPGRADE/empty.txt"));
    EXPECT_EQ(dos_getexec((prog + "\\VL1.EXE").c_str()), 1);
    EXPECT_EQ(dos_getexec((prog + "\\Sub\\new.dll").c_str()), 1);
    EXPECT_EQ(dos_getexec((staging + "\\readme.rtp").c_str()), 0);
    EXPECT_FALSE(root.Exists("prog/UPGRADE/~REFRESH.TMP"));
}

TEST_F(Unpack, RefusesEveryPathHazardAndWritesNothingOutside) {
    fs::create_directory_symlink(root.Path() / "outside", root.Path() / "prog" / "LINK");
    std::string outsideDos = root.Dos("outside");
    std::string twelve = "ABCDEFGH.TXTX";
    // Apart from the last few, the entries are well formed except for their path. Build cuts the
    // 13 characters of twelve to 12, filling the name field. 0x7FFFFFF0 + 16 is 0x80000000, which
    // no longer fits a signed 32-bit sum. The cut archive is 70 bytes long, and its one entry
    // points at offset 70.
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"parent", Build({{"..\\outside", "a.txt", "x"}})},
        {"deep parent", Build({{"UPGRADE\\..\\..\\outside", "a.txt", "x"}})},
        {"absolute elsewhere", Build({{outsideDos, "a.txt", "x"}})},
        {"root of the drive", Build({{"\\", "a.txt", "x"}})},
        {"another drive", Build({{"Q:\\", "a.txt", "x"}})},
        {"separator in the name", Build({{"", "..\\a.txt", "x"}})},
        {"slash in the name", Build({{"", "../a.txt", "x"}})},
        {"dot name", Build({{"", "..", "x"}})},
        {"link on the way", Build({{"LINK", "a.txt", "x"}})},
        {"name without its end", Build({{"", twelve, "x"}})},
        {"directory without its end", Build({{std::string(40, 'D'), "a.txt", "x"}})},
        {"bytes beyond the archive", Build({{"", "a.txt", "x", -1, 1000}})},
        {"offset beyond the archive", Build({{"", "a.txt", "x", 0x7FFFFFF0, 16}})},
        {"more entries than it holds", Build({{"", "a.txt", "x"}}, false).substr(0, 2 + 68)},
        {"link as the target", Build({{prog, "LINK", "x"}})},
    };
    for (const Case& c : cases) {
        EXPECT_NE(Run(c.archive), ArchiveResult::kEnd) << c.what;
        EXPECT_EQ(Count(root.Path() / "outside"), 0u) << c.what;
        EXPECT_FALSE(root.Exists("a.txt")) << c.what;
    }
    // A link target in the staging directory is refused too.
    fs::create_symlink(root.Path() / "outside" / "victim", root.Path() / "prog" / "UPGRADE" / "V");
    // The link's target does not exist, so writing through the link would create victim. The
    // entry's lower-case "v" has to be matched to "V" for the link to be noticed.
    EXPECT_NE(Run(Build({{"", "v", "x"}})), ArchiveResult::kEnd);
    EXPECT_FALSE(fs::exists(root.Path() / "outside" / "victim"));
}

} // namespace
