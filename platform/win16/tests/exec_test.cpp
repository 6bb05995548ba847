// Starting programs: names that would lead out of the program directory, and ending a started
// program together with what it started.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dospath.h"
#include "testing/support/dirs.h"
#include "testing/support/run.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/program.h"
#include "win16/user.h"

namespace fs = std::filesystem;

namespace {

void WriteScript(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

std::string Read(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A process that has ended (a zombie nobody reaps counts as ended) or is gone.
bool Ended(int pid) {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = kittest::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// A program directory of a temporary directory (the peer and the platform), with programs
// planted beside it: above it and in the current directory of drive C:, mapped onto the
// temporary directory.
TEST(WinExec, NeverStartsAProgramOutsideTheProgramDirectory) {
    kittest::TempDir tmp("exec");
    fs::path prog = tmp.Path() / "prog";
    fs::create_directories(prog / "SUB");
    fs::copy_file(fs::path(win16::ProgramDirHost()) / "DESKPEER.EXE", prog / "DESKPEER.EXE");
    fs::copy_file(kittest::BuiltProgramDir() / "WIN16.DLL", prog / "WIN16.DLL");
    WriteScript(tmp.Path() / "OUTSIDE.EXE", "touch \"$(dirname \"$0\")/ran\"\n");
    WriteScript(prog / "INSIDE.EXE", "touch \"$(dirname \"$0\")/ran\"\n");
    fs::create_directory(tmp.Path() / "desk");
    fs::permissions(tmp.Path() / "desk", fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        const char* command;
        UINT expected;
    } cases[] = {
        {"..\\OUTSIDE.EXE", 2},
        {"SUB\\..\\..\\OUTSIDE.EXE", 2},
        {"C:OUTSIDE.EXE", 2},
        {"C:..\\OUTSIDE.EXE", 2},
        {"C:\\OUTSIDE.EXE", 33}, // a fully qualified DOS path still starts
        {"SUB\\..\\INSIDE.EXE", 2},
    };
    for (const Case& c : cases) {
        fs::remove(tmp.Path() / "ran");
        fs::remove(prog / "ran");
        kittest::RunResult r = kittest::RunProgram(
            (prog / "DESKPEER.EXE").string(), {"exec", tmp.Host("result"), c.command},
            {"WIN16_DRIVE_C=" + tmp.Host(), "WIN16_DESKTOP=" + tmp.Host("desk"),
             "WIN16_PRESENTER=headless"});
        ASSERT_EQ(r.status, 0) << c.command << r.output;
        UINT got = static_cast<UINT>(std::stoul(Read(tmp.Path() / "result")));
        if (c.expected > 32) {
            EXPECT_GT(got, 32u) << c.command;
            for (int i = 0; i < 500 && !fs::exists(tmp.Path() / "ran"); ++i)
                ::usleep(10 * 1000);
            EXPECT_TRUE(fs::exists(tmp.Path() / "ran")) << c.command;
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.command;
        ::usleep(200 * 1000);
        EXPECT_FALSE(fs::exists(tmp.Path() / "ran")) << c.command;
        EXPECT_FALSE(fs::exists(prog / "ran")) << c.command;
    }
}

// The program starts another that ignores the request to end; both are ended, and only
// programs WinExec started can be ended this way.
TEST(WinExec, EndsAProgramWithWhatItStarted) {
    std::string scratch = "E" + std::to_string(::getpid() % 100000);
    fs::path dir = fs::path(win16::ProgramDirHost()) / scratch;
    fs::create_directories(dir);
    WriteScript(dir / "STUBBORN.EXE",
                "trap '' TERM\nsleep 60 &\necho $! > \"$(dirname \"$0\")/pid.tmp\"\n"
                "mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\nwait\n");
    UINT r = WinExec((scratch + "\\STUBBORN.EXE").c_str(), SW_HIDE);
    ASSERT_GT(r, 32u);
    int pid = Win16ExecPid(r);
    for (int i = 0; i < 500 && !fs::exists(dir / "pid"); ++i)
        ::usleep(10 * 1000);
    ASSERT_TRUE(fs::exists(dir / "pid"));
    int grandchild = std::stoi(Read(dir / "pid"));
    EXPECT_EQ(::getpgid(pid), pid); // a group of its own
    EXPECT_EQ(::getpgid(grandchild), pid);

    EXPECT_FALSE(Win16EndProgram(::getpid(), 100));
    EXPECT_TRUE(Win16EndProgram(pid, 300));
    EXPECT_TRUE(Ended(pid));
    EXPECT_TRUE(Ended(grandchild));
    EXPECT_TRUE(Win16EndProgram(pid, 300)); // already ended
    fs::remove_all(dir);
}

} // namespace
