// Library loading: program directory only, exports through the module's own table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dospath.h"
#include "framework/module.h"
#include "testing/support/dirs.h"
#include "tests/fixtures/testlib.h"
#include "win16/kernel.h"
#include "win16/module.h"

namespace fs = std::filesystem;

namespace {

using AnswerFn = int (*)();
using TwiceFn = int (*)(int);

TEST(Loader, LoadsByDosNameCaseInsensitivelyAndLooksUpNamesAndOrdinals) {
    HINSTANCE h = LoadLibrary("testlib.dll");
    ASSERT_GE(h, 32);
    auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(h, "TestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Names are matched without regard to case, and MAKEINTRESOURCE passes an ordinal in place of
    // a name; all three lookups must give the same address.
    EXPECT_EQ(GetProcAddress(h, "testanswer"), reinterpret_cast<FARPROC>(answer));
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(1)), reinterpret_cast<FARPROC>(answer));
    auto twice = reinterpret_cast<TwiceFn>(GetProcAddress(h, MAKEINTRESOURCE(7)));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(LoadLibrary("TESTLIB.DLL"), h); // a second load shares the module
    // Two loads need two frees. A load left over would keep the module in place for
    // FreeLibraryUnloadsTheModule when both run in one process.
    FreeLibrary(h);
    FreeLibrary(h);
}

TEST(Loader, MissingEntryPointsAreReportedNotBoundElsewhere) {
    HINSTANCE h = LoadLibrary("TESTLIB.DLL");
    ASSERT_GE(h, 32);
    // Listed without an address, unknown, an ordinal not in the table, and a name that the
    // library's own dependencies (libc) export.
    for (LPCSTR name : {"TestNoAddress", "NoSuchEntry", "recv", "malloc", MAKEINTRESOURCE(2)})
        EXPECT_EQ(GetProcAddress(h, name), nullptr);
    FreeLibrary(h);
}

TEST(Loader, RefusesNamesOutsideTheProgramDirectory) {
    // A copy that exists only in the current directory is not found.
    kittest::TempDir tmp("loader-cwd");
    fs::path dir = tmp.Path();
    // The directory of the running test program, where its library fixtures lie. Copying a library
    // that loads well from there means that a refusal can only come from its place.
    fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(self / "TESTLIB.DLL", dir / "CWDONLY.DLL", fs::copy_options::overwrite_existing);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(LoadLibrary("CWDONLY.DLL"), 2);
    EXPECT_EQ(LoadLibrary(".\\CWDONLY.DLL"), 2);
    std::string dos = tmp.Dos("CWDONLY.DLL");
    // A full DOS path that names an existing file gets the same answer, 2 (file not found), as a
    // name that exists nowhere.
    EXPECT_EQ(LoadLibrary(dos.c_str()), 2);
    EXPECT_EQ(LoadLibrary("NOSUCH.DLL"), 2);
    // Put back before tmp is destroyed, so the process does not stay in a removed directory and
    // later tests keep their relative paths.
    fs::current_path(old);
}

TEST(Loader, RefusesSharedObjectsWithoutATable) {
    fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path lib = self / "PLAIN.DLL";
    // A real shared object in the right directory, so the search succeeds and the 11 (bad format)
    // comes from the missing table.
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", lib, fs::copy_options::overwrite_existing);
    EXPECT_EQ(LoadLibrary("PLAIN.DLL"), 11);
    fs::remove(lib);
}

TEST(Loader, FreeLibraryUnloadsTheModule) {
    HINSTANCE h = LoadLibrary("TESTLIB.DLL");
    ASSERT_GE(h, 32);
    ASSERT_NE(Win16ModuleTable(h), nullptr);
    FreeLibrary(h);
    // The old handle is used on purpose: after the last free it must lead to null, not to the
    // table of a module that has gone.
    EXPECT_EQ(Win16ModuleTable(h), nullptr);
    EXPECT_EQ(GetProcAddress(h, "TestAnswer"), nullptr);
}

TEST(Loader, LibraryObjectThrowsTheLoadExceptionWithItsForm) {
    try {
        cLibrary lib("NOSUCH.DLL");
        // Reached only when the constructor did not throw.
        FAIL() << "no exception";
    } catch (const xLibraryLoad& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(e.GetForm(), xLibraryLoad::kFileNotFound);
    }
    cLibrary lib("TESTLIB.DLL");
    EXPECT_NE(GetProcAddress(lib.Instance(), "TestTwice"), nullptr);
}

TEST(Resources, StringsAndRawResourcesOfALoadedModule) {
    HINSTANCE h = LoadLibrary("TESTLIB.DLL");
    ASSERT_GE(h, 32);
    char buf[8];
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(LoadString(h, 0, buf, sizeof buf), 7); // cut to size - 1
    EXPECT_STREQ(buf, "test li");
    char tab[32];
    // Three letters, one tab character and four letters make 8.
    EXPECT_EQ(LoadString(h, 12, tab, sizeof tab), 8);
    EXPECT_STREQ(tab, "tab\there");
    // A string that does not exist gives length 0 and also empties the buffer, which still held
    // the text of string 12.
    EXPECT_EQ(LoadString(h, 13, tab, sizeof tab), 0);
    EXPECT_STREQ(tab, "");

    HANDLE r = FindResource(h, MAKEINTRESOURCE(5), MAKEINTRESOURCE(300));
    ASSERT_NE(r, 0);
    const BYTE expect[] = {1, 0, 0xFF, 0xFF, 0xFE, 0xFF, 'a', 'b', 0, 0, 'z', 0};
    // The size is asserted first so that memcmp cannot read past a shorter resource.
    ASSERT_EQ(SizeofResource(h, r), sizeof expect);
    EXPECT_EQ(0, std::memcmp(LockResource(h, r), expect, sizeof expect));
    EXPECT_EQ(FindResource(h, MAKEINTRESOURCE(6), MAKEINTRESOURCE(300)), 0);
    FreeLibrary(h);
}

TEST(Modules, ProgramFileNameIsInDosForm) {
    char buf[260];
    int n = GetModuleFileName(Win16ProgramInstance(), buf, sizeof buf);
    // More than the three characters of a drive, colon and backslash, which also keeps substr(1,
    // 2) within the string.
    ASSERT_GT(n, 3);
    EXPECT_EQ(std::string(buf).substr(1, 2), ":\\");
    EXPECT_NE(std::string(buf).find("KITTESTS.EXE"), std::string::npos);
    EXPECT_EQ(std::string(buf).find('/'), std::string::npos);
}

} // namespace
