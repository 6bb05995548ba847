// The platform's settings: a chosen start of the tick count and wall clock, mapped drives and
// the Windows directory. They are read once, so this program sets them before anything runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dospath.h"
#include "testing/support/dirs.h"
#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace fs = std::filesystem;

namespace {

// main builds two host directories, one served as drive D: and one as the Windows directory,
// passes them with the clock settings through the environment, and then runs the tests. The tests
// call the platform by DOS paths or bare names and check the outcome on the host through g_drive
// and g_windir. They run in one process, so the frozen clock, the current drive and the files
// below Sub are shared, and a test that changes one of these puts it back for the next.
fs::path g_drive; // host directory of D:
fs::path g_windir;

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Clock, TickCountStartsWhereToldAndWraps) {
    Win16FreezeClock(true);
    DWORD t = GetTickCount();
    // The count starts 4096 ticks before the 32-bit wrap. Allowing under 3000 ticks for startup
    // means it has not wrapped yet when the test reads it.
    EXPECT_LT(t - 0xFFFFF000u, 3000u);
    DWORD clock0 = static_cast<DWORD>(crt_clock());
    Win16AdvanceClock(0x2000);
    EXPECT_EQ(GetTickCount() - t, 0x2000u); // unsigned difference across the wrap
    // From 0xFFFFF000 an advance of 0x2000 lands on 0x1000 past the wrap. With up to 2999 ticks of
    // startup that is at most 7095, still below 0x2000 (8192).
    EXPECT_LT(GetTickCount(), 0x2000u);
    // The C clock runs at a tenth of the tick rate, 819 for these 8192 ticks, and keeps counting
    // forward while the tick count wraps.
    EXPECT_EQ(static_cast<DWORD>(crt_clock()) - clock0, 0x2000u / 10);
    Win16FreezeClock(false);
}

TEST(Clock, WallClockStartsAtTheChosenDateAndMovesWithTicks) {
    Win16FreezeClock(true);
    std::time_t now = crt_time(nullptr);
    std::tm* tm = crt_localtime(&now);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_year, 2026 - 1900);
    // tm_mon counts from 0, so 1 is February. The minute checked below holds only while less than
    // 60 seconds have passed since the chosen start of 23:59:00.
    EXPECT_EQ(tm->tm_mon, 1);
    EXPECT_EQ(tm->tm_mday, 28);
    EXPECT_EQ(tm->tm_hour, 23);
    EXPECT_EQ(tm->tm_min, 59);
    // Two minutes in milliseconds: 23:59 on 28 February becomes 00:01 the next day, which is 1
    // March because 2026 is not a leap year.
    Win16AdvanceClock(120000);
    std::time_t later = crt_time(nullptr);
    tm = crt_localtime(&later);
    EXPECT_EQ(tm->tm_mon, 2); // into March
    EXPECT_EQ(tm->tm_mday, 1);
    EXPECT_EQ(tm->tm_hour, 0);
    Win16FreezeClock(false);
}

TEST(DosPaths, DriveComponentsMatchCaseInsensitively) {
    std::string host;
    // On the host the names are Sub and File.txt. The result carries the host's spelling, not the
    // caller's, since the host file system may tell the two apart.
    ASSERT_TRUE(win16::DosToHost("D:\\SUB\\FILE.TXT", host));
    EXPECT_EQ(host, (g_drive / "Sub" / "File.txt").string());
    ASSERT_TRUE(win16::DosToHost("d:/sub/new.dat", host)); // a new file keeps its spelling
    EXPECT_EQ(host, (g_drive / "Sub" / "new.dat").string());
    EXPECT_FALSE(win16::DosToHost("D:\\NODIR\\X.TXT", host));
    EXPECT_FALSE(win16::DosToHost("Q:\\X.TXT", host)); // not mapped
    // The first ".." returns to the root of D: and the second stays there, so a DOS path cannot
    // climb above the mapped directory.
    ASSERT_TRUE(win16::DosToHost("D:\\SUB\\..\\..\\SUB\\.\\FILE.TXT", host));
    EXPECT_EQ(host, (g_drive / "Sub" / "File.txt").string());
    EXPECT_EQ(win16::HostToDos((g_drive / "Sub").string()), "D:\\Sub");
    // The root keeps its trailing backslash, while a directory below it, as in the line before,
    // has none.
    EXPECT_EQ(win16::HostToDos(g_drive.string()), "D:\\");
}

// Each component is matched by its exact spelling first, else by the first entry of its
// directory that matches case-insensitively; a missing last component keeps its spelling, a
// missing directory on the way fails. Links on the way are followed.
TEST(DosPaths, ResolutionTable) {
    // The twin directories differ only in case, so this test needs a host file system that is
    // case-sensitive. Link is a relative link, resolved from within Case.
    fs::path c = g_drive / "Case";
    fs::create_directories(c / "Dir");
    fs::create_directories(c / "twin");
    fs::create_directories(c / "TWIN");
    std::ofstream(c / "Dir" / "Leaf.txt") << "x";
    std::ofstream(c / "plain") << "x";
    fs::create_directory_symlink("Dir", c / "Link");
    const struct {
        const char* dos;
        const char* host; // below the drive; nullptr: not resolved
    } cases[] = {
        {"D:\\", ""},
        {"D:\\CASE", "/Case"},
        {"D:\\case\\.", "/Case"},
        {"D:\\..\\CASE\\DIR\\", "/Case/Dir"},
        {"D:\\Case\\Dir\\Leaf.txt", "/Case/Dir/Leaf.txt"},
        {"D:\\CASE\\DIR\\LEAF.TXT", "/Case/Dir/Leaf.txt"},
        {"D:\\Case\\Dir\\new.txt", "/Case/Dir/new.txt"},
        {"D:\\CASE\\dir\\NEW.TXT", "/Case/Dir/NEW.TXT"},
        {"D:\\Case\\Link\\Leaf.txt", "/Case/Link/Leaf.txt"},
        {"D:\\case\\LINK\\leaf.TXT", "/Case/Link/Leaf.txt"},
        {"D:\\case\\link\\..\\DIR", "/Case/Dir"},
        {"D:\\Case\\TWIN", "/Case/TWIN"},
        {"D:\\Case\\twin\\X", "/Case/twin/X"},
        {"D:\\Case\\plain\\x", "/Case/plain/x"}, // not a directory: kept as given
        {"D:\\Case\\PLAIN\\x\\y", nullptr},
        {"D:\\Case\\Missing\\x", nullptr},
        {"D:\\CASE\\Dir\\Leaf.txt\\z", "/Case/Dir/Leaf.txt/z"},
    };
    for (const auto& k : cases) {
        std::string host;
        bool ok = win16::DosToHost(k.dos, host);
        EXPECT_EQ(ok, k.host != nullptr) << k.dos;
        if (ok && k.host) {
            // The root case expects g_drive itself with nothing appended, so a resolved path
            // carries no trailing slash.
            EXPECT_EQ(host, g_drive.string() + k.host) << k.dos;
        }
    }
    fs::remove_all(c);
}

TEST(DosPaths, FileFunctionsWorkOnDosPaths) {
    std::FILE* f = dos_fopen("D:\\SUB\\FILE.TXT", "rt");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "hello");
    EXPECT_EQ(dos_filelength("d:\\sub\\file.txt"), 5);
    EXPECT_EQ(dos_access("D:\\SUB\\FILE.TXT", 0), 0);
    EXPECT_EQ(dos_access("D:\\SUB\\NONE.TXT", 0), -1);

    // DOS numbers drives from 1 for A:, so 4 is D: and the 3 at the end of the test is C:.
    ASSERT_EQ(dos_chdrive(4), 0);
    ASSERT_EQ(dos_chdir("\\SUB"), 0);
    EXPECT_EQ(dos_getdrive(), 4u);
    char cwd[64];
    EXPECT_STREQ(dos_getcwd(cwd, sizeof cwd), "D:\\SUB");
    EXPECT_EQ(dos_filelength("file.txt"), 5); // relative to D:\SUB
    EXPECT_EQ(dos_mkdir("UPGRADE"), 0);
    EXPECT_TRUE(fs::is_directory(g_drive / "Sub" / "UPGRADE"));
    EXPECT_EQ(dos_rename("file.txt", "UPGRADE\\moved.txt"), 0);
    EXPECT_EQ(dos_filelength("D:\\SUB\\UPGRADE\\MOVED.TXT"), 5);
    // The file gets a name back that the search below and other tests can find. Its case has
    // changed from File.txt to file.txt, which DOS lookups ignore.
    EXPECT_EQ(dos_rename("UPGRADE\\moved.txt", "file.txt"), 0);

    find_t ft;
    std::vector<std::string> names;
    // A result of 0 means ft holds a match. UPGRADE still exists in the directory at this point,
    // so the search has a directory to pass over.
    for (unsigned r = _dos_findfirst("D:\\SUB\\*.*", _A_NORMAL, &ft); r == 0;
         r = _dos_findnext(&ft))
        names.push_back(ft.name);
    EXPECT_EQ(names, std::vector<std::string>{"FILE.TXT"}); // directories only when asked
    // 3 is the DOS error "path not found": the directory is missing, as opposed to a directory
    // without matches.
    EXPECT_EQ(_dos_findfirst("D:\\NODIR\\*.*", _A_NORMAL, &ft), 3u);
    ASSERT_EQ(dos_chdrive(3), 0);
}

TEST(Profiles, WindowsDirectoryHoldsWinIniAndBareNames) {
    char dir[260];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    EXPECT_EQ(n, std::strlen(dir));
    EXPECT_EQ(std::string(dir), win16::HostToDos(g_windir.string()));
    char small[3];
    EXPECT_GT(GetWindowsDirectory(small, sizeof small), 3u); // too small: the size needed

    ASSERT_TRUE(WriteProfileString("Windows", "Device", "none"));
    // The bytes are compared exactly: a new file starts with the section line, has no blank line
    // before it, and uses CR LF.
    EXPECT_EQ(Slurp(g_windir / "WIN.INI"), "[Windows]\r\nDevice=none\r\n");
    char buf[32];
    EXPECT_EQ(GetProfileString("WINDOWS", "device", "", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "none");

    ASSERT_TRUE(WritePrivateProfileString("SLIP", "Port", "2", "SOCKET.INI"));
    EXPECT_TRUE(fs::exists(g_windir / "SOCKET.INI"));
    EXPECT_EQ(GetPrivateProfileInt("slip", "PORT", -1, "socket.ini"), 2);
    // A name with a path is looked up there and not in the Windows directory. No such file exists
    // in D:\SUB, so the default -1 comes back as an unsigned 16-bit value, 0xFFFF.
    EXPECT_EQ(GetPrivateProfileInt("slip", "PORT", -1, "D:\\SUB\\socket.ini"), 0xFFFF);
}

TEST(Profiles, RefusedWritesSayWhy) {
    // Written as given, this value would end its own line and add a second key b to the section.
    EXPECT_FALSE(WritePrivateProfileString("S", "key", "a\r\nb=c", "D:\\SUB\\T.INI"));
    EXPECT_STRNE(GetProfileWriteError(), "");
    EXPECT_FALSE(fs::exists(g_drive / "Sub" / "T.INI"));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "D:\\NODIR\\T.INI"));
    EXPECT_STRNE(GetProfileWriteError(), "");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", "D:\\SUB\\T.INI"));
    // A successful write clears the reason left by the refusal before it, so the text always
    // belongs to the latest write.
    EXPECT_STREQ(GetProfileWriteError(), "");
}

} // namespace

int main(int argc, char** argv) {
    // base stays in scope until the tests have run, since both shared directories lie below it.
    kittest::TempDir base("win16-env");
    g_drive = base.Path() / "drive-d";
    g_windir = base.Path() / "windows";
    fs::create_directories(g_drive / "Sub");
    fs::create_directories(g_windir);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test opens it. Its five bytes have no line end, and the length checks count on that.
    std::ofstream(g_drive / "Sub" / "File.txt") << "hello";
    ::setenv("WIN16_TICKS", "0xFFFFF000", 1);
    ::setenv("WIN16_CLOCK", "2026-02-28 23:59:00", 1);
    ::setenv("WIN16_DRIVE_D", g_drive.c_str(), 1);
    ::setenv("WIN16_WINDIR", g_windir.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
