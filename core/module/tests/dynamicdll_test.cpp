// Run-time library loading and lookup of entry points by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/module/dynamicdll.h"
#include "core/sched/tests/sched_fixture.h"
#include "testing/support/dirs.h"
#include "win16/dos.h"
#include "win16/kernel.h"

namespace {

using AddProc = int (*)(int, int);

TEST(DynamicDLL, LooksUpEntryPointsAtEveryCall) {
    yDynamicDLL lib("dyntest.dll"); // names match case-insensitively
    FARPROC p = lib.GetProcByName("DynAdd");
    EXPECT_EQ(p, GetProcAddress(lib.Instance(), "DynAdd"));
    // Calling through the pointer shows that it leads to working code, beyond being equal to the
    // looked-up address.
    EXPECT_EQ(reinterpret_cast<AddProc>(p)(2, 3), 5);
    cDynString name("DynAdd");
    EXPECT_EQ(lib.GetProc(name), p);
    EXPECT_EQ(lib.IsA(cLibrary::ClassRecord()), &lib);
}

TEST(DynamicDLL, TheExitEntryRunsAtTheLastFree) {
    kittest::TempDir dir("dynexit");
    ::setenv("DYNTEST_EXIT", dir.Host("exits").c_str(), 1);
    HINSTANCE a = LoadLibrary("DYNTEST.DLL");
    HINSTANCE b = LoadLibrary("DYNTEST.DLL");
    // Win16 LoadLibrary reports failure as a small number instead of null, so a test for nonzero
    // would not do.
    ASSERT_GT(a, 32);
    EXPECT_EQ(a, b);
    // Two loads share one handle and are counted, so the first free leaves the library in place.
    FreeLibrary(a);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "exits")) << "a load is left";
    FreeLibrary(b);
    // A single line in the file shows that the exit entry ran once, not once for each free.
    EXPECT_EQ(dir.Read("exits"), "exit\n");
    EXPECT_EQ(GetModuleHandle("DYNTEST"), 0);
    ::unsetenv("DYNTEST_EXIT");
}

TEST(DynamicDLL, MissingEntryPointThrowsAKindOfLibraryLoadError) {
    yDynamicDLL lib("DYNTEST.DLL");
    for (const char* name : {"DynSub", "DynNoAddress", static_cast<const char*>(nullptr)}) {
        try {
            lib.GetProcByName(name);
            ADD_FAILURE() << name;
        } catch (const xLibraryLoad& e) {
            // The error is caught as its base class, so the type record is what proves that the
            // derived one was thrown.
            EXPECT_EQ(e.Type(), xProcNotFound::TypeRecord());
            if (name) {
                EXPECT_NE(std::string(e.What()).find(name), std::string::npos);
            }
        }
    }
    // The C library has a recv, so a lookup that reached beyond this library would find one.
    EXPECT_THROW(lib.GetProc(cDynString("recv")), xProcNotFound);
    EXPECT_TRUE(IsExceptionTypeRegistered(xProcNotFound::TypeRecord()));
    EXPECT_TRUE(IsKindOf(xProcNotFound::TypeRecord(), xLibraryLoad::TypeRecord()));
}

TEST(DynamicDLL, LoadsFromTheProgramDirectoryOnlyAndNeverTheCurrentOne) {
    schedtest::TempDir dir;
    char exe[4096] = {};
    // readlink writes no terminating zero; the byte held back keeps the one from the
    // initialisation.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::filesystem::path progDir = std::filesystem::path(exe).parent_path();
    // The copy has a name of its own, so a successful load could only have come from the temporary
    // directory.
    std::filesystem::copy_file(progDir / "DYNTEST.DLL", dir.Host() + "/CWDLIB.DLL");
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Host());
    ASSERT_EQ(dos_chdir(dir.Dos().c_str()), 0);
    std::string progDos = "C:" + progDir.string();
    for (char& c : progDos)
        if (c == '/') c = '\\';
    // The third name is the full path of a library that does exist, and it has to fail like the
    // others.
    for (std::string name : {std::string("CWDLIB.DLL"), dir.Dos("CWDLIB.DLL"),
                             progDos + "\\DYNTEST.DLL", std::string("NOSUCH.DLL")}) {
        try {
            yDynamicDLL lib(name.c_str());
            ADD_FAILURE() << name;
        } catch (const xLibraryLoad& e) {
            EXPECT_EQ(e.Type(), xLibraryLoad::TypeRecord()) << name;
            EXPECT_EQ(e.GetForm(), xLibraryLoad::kFileNotFound) << name;
        }
    }
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(before);
    std::string beforeDos = "C:" + before.string();
    for (char& c : beforeDos)
        if (c == '/') c = '\\';
    dos_chdir(beforeDos.c_str());
}

TEST(DynamicDLL, EachObjectFreesTheLibraryOnce) {
    auto* a = new yDynamicDLL("DYNTEST.DLL");
    auto* b = new yDynamicDLL(cDynString("DYNTEST.DLL"));
    auto add = reinterpret_cast<AddProc>(b->GetProcByName("DynAdd"));
    delete a;
    // Each object holds one load, so the library must survive the first delete and disappear with
    // the second.
    EXPECT_NE(GetModuleHandle("DYNTEST.DLL"), 0);
    EXPECT_EQ(add(1, 1), 2);
    delete b;
    EXPECT_EQ(GetModuleHandle("DYNTEST.DLL"), 0);
}

} // namespace
