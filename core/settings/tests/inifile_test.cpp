// yInitializationFile over private files and WIN.INI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "core/settings/inifile.h"
#include "testing/support/dirs.h"
#include "win16/kernel.h"

namespace {

// Gives each test its own directory and an object in private file mode. The file itself does not
// exist until a test calls Write.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override { ini.SetFileName(cFileSpec(dir.Dos("SETTINGS.DB").c_str())); }
    void Write(const std::string& text) { dir.Write("SETTINGS.DB", text); }
    std::string Read() { return dir.Read("SETTINGS.DB"); }
    kittest::TempDir dir{"yini"};
    yInitializationFile ini{1};
    cStr32 S{"S"};
};

TEST_F(IniFile, StringsFoundOnlyWhenNotEmpty) {
    Write("[S]\r\nName=abc\r\nEmpty=\r\nLong=" + std::string(40, 'x') + "\r\n");
    cStr32 r("keep");
    // The file spells it "Name"; keys match without regard to case.
    EXPECT_EQ(ini.GetString(S, cStr32("name"), r), 1);
    EXPECT_STREQ(r.Text(), "abc");
    EXPECT_EQ(ini.GetString(S, cStr32("Empty"), r), 0);
    EXPECT_STREQ(r.Text(), "");
    // Refilled so that the next check proves a missing key clears the old result.
    r = "keep";
    EXPECT_EQ(ini.GetString(S, cStr32("Missing"), r), 0);
    EXPECT_STREQ(r.Text(), "");
    EXPECT_EQ(ini.GetString(S, cStr32("Long"), r), 1);
    // A cStr32 holds 31 characters, so the 40 of Long are cut and the call still reports success.
    EXPECT_EQ(r.Length(), 31);
}

TEST_F(IniFile, IntegersAreSixteenBitAndMinusOneIsNotFound) {
    Write("[S]\r\nNeg=-1\r\nBig=65535\r\nWrap=40000\r\nMax=32767\r\nText=abc\r\n");
    // Each value starts at 123, so 123 afterwards means the result was not touched. Wrap shows the
    // 16-bit range, 40000 - 65536 = -25536, and Text shows that a key without digits is found as
    // 0.
    struct {
        const char* key;
        int16_t found;
        int32_t value;
    } cases[] = {{"Neg", 0, 123},     {"Big", 0, 123},   {"Missing", 0, 123},
                 {"Wrap", 1, -25536}, {"Max", 1, 32767}, {"Text", 1, 0}};
    for (auto& c : cases) {
        int32_t v = 123;
        EXPECT_EQ(ini.GetInt(S, cStr32(c.key), &v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

TEST_F(IniFile, WritesEmptiesAndDeletesKeepTheRest) {
    Write("; settings\r\n[S]\r\nA=1\r\nB=2\r\n\r\n[T]\r\nC=3\r\n");
    EXPECT_EQ(ini.WriteInt(S, cStr32("B"), -42), 1);
    EXPECT_EQ(ini.WriteEmpty(S, cStr32("E")), 1);
    EXPECT_EQ(ini.DeleteKey(S, cStr32("A")), 1);
    // B is changed in place, and the new key E goes after the section's last key, before the blank
    // line. The comment and section T stay as they were.
    EXPECT_EQ(Read(), "; settings\r\n[S]\r\nB=-42\r\nE=\r\n\r\n[T]\r\nC=3\r\n");
    std::string before = Read();
    ini.DeleteKey(S, cStr32("Nope"));
    ini.DeleteSection(cStr32("Nope"));
    EXPECT_EQ(Read(), before);
    EXPECT_EQ(ini.DeleteSection(cStr32("t")), 1);
    EXPECT_EQ(Read().find("[T]"), std::string::npos);
    // A value with a line break is refused, as it would not stay on one line of the file.
    EXPECT_EQ(ini.WriteString(S, cStr32("Bad"), cStr32("x\ny")), 0);
}

TEST_F(IniFile, KeyListsGrowUntilEveryKeyFits) {
    // 150 keys of 19 characters: 3000 characters of names, three attempts.
    std::string text = "[Big]\r\n";
    for (int i = 0; i < 150; ++i) {
        char key[32];
        // Numbered downwards, so the checks below can tell file order from sorted order.
        std::snprintf(key, sizeof key, "Key%03d_abcdefghijkl", 149 - i);
        text += std::string(key) + "=v\r\n";
    }
    Write(text + "[Small]\r\nOne=1\r\n");
    cStringList list;
    ASSERT_EQ(ini.GetKeys(cStr32("big"), list), 1);
    ASSERT_EQ(list.Count(), 150);
    EXPECT_EQ(list.At(0), "Key149_abcdefghijkl");
    EXPECT_EQ(list.At(149), "Key000_abcdefghijkl");
    // The list still holds 150 keys here; a successful call replaces them instead of adding to
    // them.
    ASSERT_EQ(ini.GetKeys(cStr32("Small"), list), 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(ini.GetKeys(cStr32("None"), list), 0);
    EXPECT_EQ(list.Count(), 1); // left as it was
}

TEST_F(IniFile, KeyListsStopAtTheBoundWithWholeKeysOnly) {
    std::string text = "[Huge]\r\n";
    int keys = 0;
    // Each line spends three characters on "=" and the line end, where the key list spends one
    // null. The extra 4096 covers that difference of two for each of the roughly 1,470 keys, so
    // the names alone pass the bound.
    while (static_cast<int>(text.size()) < yInitializationFile::kMaxKeyList + 4096) {
        text += "K" + std::to_string(keys++) + std::string(40, 'k') + "=\r\n";
    }
    Write(text);
    cStringList list;
    ASSERT_EQ(ini.GetKeys(cStr32("Huge"), list), 1);
    EXPECT_GT(list.Count(), 0);
    EXPECT_LT(list.Count(), keys);
    // Comparing full names in order would expose a last key cut in the middle.
    for (int i = 0; i < list.Count(); ++i)
        ASSERT_EQ(list.At(i), "K" + std::to_string(i) + std::string(40, 'k'));
}

TEST(IniFileSystem, FlagZeroUsesWinIniEvenWithAFileName) {
    char windir[260];
    GetWindowsDirectory(windir, sizeof windir);
    yInitializationFile sys(0);
    EXPECT_TRUE(sys.UsesSystemProfile());
    // The name is stored, but with flag 0 no read or write uses it.
    sys.SetFileName(cFileSpec("C:\\nowhere\\x.ini"));
    std::string key = "k" + std::to_string(::getpid());
    ASSERT_EQ(sys.WriteString(cStr32("yini-test"), cStr32(key.c_str()), cStr32("1")), 1);
    // Read back with the system call itself, which shows that the value really reached WIN.INI.
    EXPECT_EQ(GetProfileInt("yini-test", key.c_str(), 0), 1);
    sys.DeleteSection(cStr32("yini-test"));
    EXPECT_EQ(GetProfileInt("yini-test", key.c_str(), 0), 0);
}

} // namespace
