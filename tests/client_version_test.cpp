// The client version from string 0 of the client's module and [COMM] ClientVer.
#include <gtest/gtest.h>

#include <string>

#include "core/module/registry.h"
#include "framework/inifile.h"
#include "testing/support/dirs.h"
#include "win16/kernel.h"

namespace {

struct Case {
    const char* module;    // whose string 0 is the base version; null = a module without one
    const char* clientVer; // null = no key
    // The major number goes to the high byte and the minor to the low one: "2.10" is 2 * 256 + 10
    // = 0x020A. Without a dot the base stands, so "2" over VER5.DLL gives 5, while "3." counts as
    // minor 0.
    uint16_t expected;
};

class ClientVersion : public ::testing::TestWithParam<Case> {};

TEST_P(ClientVersion, CombinesBaseAndClientVer) {
    const Case& c = GetParam();
    kittest::TempDir dir("clientver");
    dir.Write("vl1.ini", "[COMM]\r\nPORT=1025\r\n" +
                             (c.clientVer ? "ClientVer=" + std::string(c.clientVer) + "\r\n" : ""));
    cIniFile iniFile(dir.Dos("vl1.ini").c_str());
    SetIniFile(&iniFile);
    HINSTANCE h = LoadLibrary(c.module ? c.module : "TESTLIB.DLL");
    // Win16 returns an error code below 32 in place of a handle when a load fails.
    ASSERT_GE(h, 32);
    // Rows without a module still load TESTLIB.DLL, which keeps load and free alike, but register
    // instance 0; the base expected is then 4.
    SetInstance(c.module ? h : 0);
    EXPECT_EQ(GetClientVersion(), c.expected);
    FreeLibrary(h);
    // The registered pointer is to a local, so it is cleared before iniFile goes out of scope and
    // a later test could read through it.
    SetIniFile(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientVersion,
    ::testing::Values(Case{"VER5.DLL", nullptr, 5}, Case{"VER5.DLL", "2.10", 0x020A},
                      Case{"VER5.DLL", "1.5", 0x0105}, Case{"VER5.DLL", "2", 5},
                      Case{"VER5.DLL", "", 5}, Case{"VER5.DLL", "3.", 0x0300},
                      Case{nullptr, nullptr, 4}, Case{nullptr, "1.5", 0x0105},
                      Case{"VEREMPTY.DLL", nullptr, 4},
                      // cut to nine characters: 123456789 = 0x075BCD15
                      Case{"VERLONG.DLL", nullptr, 0xCD15}, Case{"VERJUNK.DLL", nullptr, 7},
                      // 99999999 = 0x05F5E0FF, kept to its low word
                      Case{"VERMAX.DLL", nullptr, 0xE0FF}));

TEST(ClientVersionNoIni, WithoutARegisteredProfileTheBaseStands) {
    SetIniFile(nullptr);
    HINSTANCE h = LoadLibrary("VER5.DLL");
    SetInstance(h);
    EXPECT_EQ(GetClientVersion(), 5);
    FreeLibrary(h);
}

TEST(ApplicationVersion, IsAlwaysOne) {
    EXPECT_EQ(GetApplicationVersion(0), 1);
    EXPECT_EQ(GetApplicationVersion(9), 1);
}

} // namespace
