// The desktop with real processes: messages both ways, class words, a killed process, shared
// message numbers and previous instances, refused directories, and starting programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// A peer answers kEcho by posting kEchoed to the window named in wParam, with its own handle in
// wParam and lParam plus one: 7 comes back as 8. kAdd is sent, and a peer returns the sum of its
// parameters.
constexpr UINT kEcho = WM_USER + 1;
constexpr UINT kEchoed = WM_USER + 2;
constexpr UINT kAdd = WM_USER + 3;

// Each test gets a desktop of its own and a scratch folder in the program directory.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path desk = base / "desktop";
        fs::create_directory(desk);
        // The mode is set outright, because the creation mode depends on the umask and a directory
        // writable by the group is refused as a desktop.
        fs::permissions(desk, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("WIN16_DESKTOP", desk.c_str(), 1);
        // At most five digits after the S keep the name within the eight characters of a DOS name:
        // process 1234567 gives S34567.
        scratchName = "S" + std::to_string(::getpid() % 100000);
        scratch = fs::path(win16::ProgramDirHost()) / scratchName;
        fs::create_directories(scratch);
    }
    void TearDown() override {
        for (int pid : started)
            ::kill(pid, SIGKILL);
        // A second pass, so that every child has been sent its signal before the first wait of up
        // to five seconds. The scratch folder goes only after that.
        for (int pid : started)
            Win16WaitChild(pid, 5000, nullptr);
        fs::remove_all(scratch);
    }
    // WinExec reports failure by a value of 32 or less. A larger one is turned into the host's
    // process id, which the tests wait for or kill.
    int Start(const std::string& tail, UINT show = SW_SHOWNORMAL) {
        UINT r = WinExec(("DESKPEER.EXE " + tail).c_str(), show);
        EXPECT_GT(r, 32u) << tail;
        int pid = Win16ExecPid(r);
        // A zero must stay out of the list, since kill with process id 0 signals the whole process
        // group, this test included.
        if (pid) started.push_back(pid);
        return pid;
    }
    // Polls for the window because the child creates it some time after WinExec returns. 400 turns
    // of 25 ms give it about ten seconds, then 0 is returned.
    static HWND Await(const char* title) {
        HWND h = 0;
        for (int i = 0; i < 400 && !(h = FindWindow(nullptr, title)); ++i)
            Win16Wait(25);
        return h;
    }
    // Waits for the child and gives its exit code, -1 when it still runs after ms, or -2 when a
    // signal ended it, so a killed process can't pass for one that exited.
    static int ExitCode(int pid, DWORD ms = 20000) {
        int status = 0;
        if (!Win16WaitChild(pid, ms, &status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    // A file that can't be opened reads as an empty string, so a child that wrote nothing shows up
    // as a failed comparison.
    static std::string Read(const fs::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    kittest::TempDir tmp_{"desk"};
    // base is initialised from tmp_, so it has to stay declared after it.
    fs::path base = tmp_.Path(), scratch;
    std::string scratchName;
    std::vector<int> started;
};

HWND g_echoedFrom = 0;
// Zero also means that no echo has arrived yet, so the value posted with kEcho must not come back
// as zero.
LPARAM g_echoed = 0;

LRESULT Catch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kEchoed) {
        g_echoedFrom = static_cast<HWND>(wParam);
        g_echoed = lParam;
        return 0;
    }
    // Deliberately not the peer's sum: 2 and 40 give 2040 here and 42 there, so the result tells
    // which process's procedure answered.
    if (msg == kAdd) return static_cast<LRESULT>(wParam) * 1000 + lParam;
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Called more than once in a process, so the result of RegisterClass is not looked at: the class
// may already be there. The style of 0 leaves the window hidden, yet it can be found by its title.
HWND OwnWindow(const char* title) {
    WNDCLASS wc{};
    wc.lpfnWndProc = Catch;
    wc.lpszClassName = "CatchClass";
    RegisterClass(&wc);
    return CreateWindow("CatchClass", title, 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
}

// Each peer is given its own title and the other's, so both must be started before either is
// waited for. While one waits for a reply it still has to answer the other's sends, or both would
// stand still.
TEST_F(Desktop, TwoProcessesSendTenThousandMessagesEachWayAtOnce) {
    int a = Start("ping PingA PingB 10000");
    int b = Start("ping PingB PingA 10000");
    EXPECT_EQ(ExitCode(a, 120000), 0);
    EXPECT_EQ(ExitCode(b, 120000), 0);
}

TEST_F(Desktop, AnotherProcessesWindowAnswersPostsSendsAndClassWords) {
    int pid = Start("serve Served");
    HWND h = Await("Served");
    ASSERT_NE(h, 0);
    HWND mine = OwnWindow("Mine");
    EXPECT_EQ(FindWindow("peerclass", nullptr), h); // class names in any case
    EXPECT_EQ(FindWindow("PeerClass", "Other"), 0);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_NE(GetWindowTask(h), 0);
    EXPECT_NE(GetWindowTask(h), GetWindowTask(mine));
    EXPECT_EQ(GetWindowTask(mine), GetCurrentTask());
    char text[32];
    // The count leaves out the terminating zero: PeerClass has nine characters.
    EXPECT_EQ(GetClassName(h, text, sizeof text), 9);
    EXPECT_STREQ(text, "PeerClass");

    EXPECT_EQ(GetClassWord(h, 0), 0x1234);
    // The peer keeps its own window handle in the second class word, so this also shows that a
    // handle has the same value in both processes.
    EXPECT_EQ(GetClassWord(h, 2), h);
    // Gives back the previous word, while the read after it shows the new one was stored.
    EXPECT_EQ(SetClassWord(h, 0, 0x4321), 0x1234);
    EXPECT_EQ(GetClassWord(h, 0), 0x4321);
    // A word at offset 3 would take bytes 3 and 4, and the last byte of the four is number 3.
    EXPECT_EQ(GetClassWord(h, 3), 0); // past the class's 4 bytes

    EXPECT_EQ(SendMessage(h, kAdd, 2, 40), 42);
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_FALSE(EnableWindow(h, FALSE)); // it was enabled
    EXPECT_FALSE(IsWindowEnabled(h));

    ASSERT_TRUE(PostMessage(h, kEcho, mine, 7));
    MSG m;
    DWORD start = GetTickCount();
    // The echo is a posted message, so it reaches Catch only when this thread takes it from its
    // queue and dispatches it. The loop ends at the first echo or after five seconds.
    while (g_echoed == 0 && GetTickCount() - start < 5000) {
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&m);
        Win16Wait(50);
    }
    EXPECT_EQ(g_echoed, 8);
    EXPECT_EQ(g_echoedFrom, h);

    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    // An exit code of 0 also tells a normal end from a signal, which would give -2.
    EXPECT_EQ(ExitCode(pid), 0); // its WM_DESTROY ended it
}

TEST_F(Desktop, KilledProcessesWindowsAreGoneAtOnce) {
    int pid = Start("serve Victim");
    HWND h = Await("Victim");
    ASSERT_NE(h, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Not reaped yet: the process is a zombie, its windows are gone all the same.
    DWORD start = GetTickCount();
    // Only the kernel's tear-down of the process is waited for, no time-out of the desktop.
    while (FindWindow(nullptr, "Victim") && GetTickCount() - start < 3000)
        ::usleep(1000);
    // Stricter than the loop's own limit of three seconds: windows that vanish only after some
    // time-out fail here even though the loop saw them go.
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, kEcho, 0, 0));
    // A live peer would answer 2 for 1 and 1, so 0 means that nobody did.
    EXPECT_EQ(SendMessage(h, kAdd, 1, 1), 0);
    EXPECT_LT(GetTickCount() - start, 2000u); // no wait for a dead receiver
}

TEST_F(Desktop, WindowDisabledByAProcessThatDiedIsEnabledAgain) {
    // The killed process made the last change: enabled again. A change of the owner's own
    // since then: the owner's state stays.
    for (bool ownerChangedSince : {false, true}) {
        // The title is how the peer finds the window it is to disable, so it must match the
        // argument given to Start.
        HWND mine = OwnWindow(ownerChangedSince ? "Changed" : "Left");
        int pid = Start(std::string("disable ") + (ownerChangedSince ? "Changed" : "Left"));
        DWORD start = GetTickCount();
        MSG m;
        while (IsWindowEnabled(mine) && GetTickCount() - start < 5000) {
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&m);
            Win16Wait(10);
        }
        ASSERT_FALSE(IsWindowEnabled(mine)) << ownerChangedSince;
        if (ownerChangedSince) {
            // The window ends up disabled just as the peer left it, but the last change is now the
            // owner's. Enabling it first makes the second call a real change.
            EnableWindow(mine, TRUE);
            EnableWindow(mine, FALSE);
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        start = GetTickCount();
        // In the second pass the window is expected to stay disabled, so this loop runs its full
        // second before the state is checked.
        while (!IsWindowEnabled(mine) && GetTickCount() - start < 1000) {
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&m);
            Win16Wait(10);
        }
        EXPECT_EQ(IsWindowEnabled(mine) != FALSE, !ownerChangedSince) << ownerChangedSince;
        DestroyWindow(mine);
    }
}

TEST_F(Desktop, SilentReceiverGivesZeroAfterTheTimeOut) {
    ::setenv("WIN16_SEND_TIMEOUT", "400", 1);
    Start("mute Mute");
    HWND h = Await("Mute");
    ASSERT_NE(h, 0);
    DWORD start = GetTickCount();
    EXPECT_EQ(SendMessage(h, kAdd, 1, 1), 0);
    DWORD spent = GetTickCount() - start;
    // Zero alone could also come from a window that is gone. The time spent shows that the sender
    // waited for the 400 ms set above, less a little for the coarseness of the tick count.
    EXPECT_GE(spent, 390u);
    EXPECT_LT(spent, 3000u);
}

TEST_F(Desktop, MessageNumbersAreSharedAndAnOlderInstanceIsSeen) {
    UINT mine = RegisterWindowMessage("peermsg");
    // Registered messages lie from 0xC000 up, clear of the WM_USER range that the private messages
    // above use.
    EXPECT_GE(mine, 0xC000);
    EXPECT_EQ(RegisterWindowMessage("PEERMSG"), mine);
    EXPECT_NE(RegisterWindowMessage("OtherMsg"), mine);

    int pid = Start("serve Older");
    ASSERT_NE(Await("Older"), 0);
    fs::path out = base / "status";
    EXPECT_EQ(ExitCode(Start("status " + out.string())), 0);
    EXPECT_EQ(Read(out), "joined|previous|" + std::to_string(mine));

    ::kill(pid, SIGKILL);
    // Also waits until the older instance is really gone, so that the next status run finds no
    // previous one.
    EXPECT_EQ(ExitCode(pid), -2);
    EXPECT_EQ(ExitCode(Start("status " + out.string())), 0);
    EXPECT_EQ(Read(out), "joined|first|" + std::to_string(mine));
}

TEST_F(Desktop, UnsafeDirectoriesAreRefused) {
    struct Case {
        const char* name;
        fs::perms perms;
        bool foreign;
        const char* expected;
    } cases[] = {
        {"private", fs::perms::owner_all, false, "joined"},
        {"world", fs::perms::all, false, "writable by others"},
        {"group", fs::perms::owner_all | fs::perms::group_write, false, "writable by others"},
        {"foreign", fs::perms::owner_all, true, "owned by another user"},
    };
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    std::string saved = std::getenv("WIN16_DESKTOP");
    for (const auto& c : cases) {
        if (c.foreign && ::geteuid() != 0) continue; // needs root to give a folder away
        fs::path dir = base / c.name;
        fs::create_directory(dir);
        fs::permissions(dir, c.perms, fs::perm_options::replace);
        if (c.foreign) {
            ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
        }
        ::setenv("WIN16_DESKTOP", dir.c_str(), 1); // for the child only
        fs::path out = base / (std::string(c.name) + ".out");
        EXPECT_EQ(ExitCode(Start("status " + out.string())), 0);
        ::setenv("WIN16_DESKTOP", saved.c_str(), 1);
        EXPECT_NE(Read(out).find(c.expected), std::string::npos) << c.name << ": " << Read(out);
        if (std::string(c.expected) != "joined") {
            // The check has to come before anything is written: a refused directory must not even
            // get the window table.
            EXPECT_FALSE(fs::exists(dir / "windows.tbl")) << c.name;
        }
    }
}

// Without WIN16_DESKTOP and WIN16_WINDIR both live in the runtime directory, which must be the
// user's own as the desktop must: else the desktop is refused and the Windows directory's
// profiles read as missing and take no writes.
TEST_F(Desktop, AnUnsafeRuntimeDirectoryIsRefused) {
    struct Case {
        const char* name;
        fs::perms runtime, windows;
        bool foreign, link;
        const char* expected; // in the desktop's status, "" when it joins
        const char* refused;  // the directory the line names, "" for none
    } cases[] = {
        {"private", fs::perms::owner_all, fs::perms::owner_all, false, false, "", ""},
        {"world", fs::perms::all, fs::perms::owner_all, false, false, "writable by others",
         "runtime directory"},
        {"foreign", fs::perms::owner_all, fs::perms::owner_all, true, false,
         "owned by another user", "runtime directory"},
        {"link", fs::perms::owner_all, fs::perms::owner_all, false, true, "a symbolic link",
         "runtime directory"},
        {"windows", fs::perms::owner_all, fs::perms::all, false, false, "", "Windows directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && ::geteuid() != 0) continue; // needs root to give a folder away
        fs::path xdg = base / c.name;
        fs::path runtime = xdg / "win16";
        fs::create_directories(c.link ? xdg / "elsewhere" / "WINDOWS" : runtime / "WINDOWS");
        if (c.link) fs::create_directory_symlink(xdg / "elsewhere", runtime);
        // Modes and ownership are set on the link's target. In the link case that target is
        // private and the user's own, so the link alone is the reason for the refusal.
        fs::path real = c.link ? xdg / "elsewhere" : runtime;
        std::ofstream(real / "WINDOWS" / "SOCKET.INI") << "[SLIP]\r\nCOM=7\r\n";
        fs::permissions(real / "WINDOWS", c.windows, fs::perm_options::replace);
        fs::permissions(real, c.runtime, fs::perm_options::replace);
        if (c.foreign) {
            ASSERT_EQ(::chown(real.c_str(), 12345, 12345), 0);
        }
        fs::path out = base / (std::string(c.name) + ".out");
        // Run directly and not through Start, because the child needs an environment of its own
        // and its output is examined. The settings given here replace the WIN16_DESKTOP that SetUp
        // put into this process.
        kittest::RunResult r = kittest::RunProgram(
            (fs::path(win16::ProgramDirHost()) / "DESKPEER.EXE").string(),
            {"profiles " + out.string()},
            {"XDG_RUNTIME_DIR=" + xdg.string(), "WIN16_DESKTOP=", "WIN16_WINDIR="});
        EXPECT_EQ(r.status, 0) << r.output;
        std::string status = Read(out);
        // Not the same as a refused desktop: in the windows case the desktop is joined and only
        // the profiles are refused.
        bool refusedDir = *c.refused != 0;
        if (*c.expected) {
            EXPECT_EQ(status.rfind("refused: ", 0), 0u) << status;
            EXPECT_NE(status.find(c.expected), std::string::npos) << status;
        } else {
            EXPECT_EQ(status.rfind("joined|", 0), 0u) << status;
        }
        // The sevens are the COM=7 written to SOCKET.INI above; from a refused directory the reads
        // give -1.
        EXPECT_NE(status.find(refusedDir ? "|-1|-1|unwritten" : "|7|7|written"), std::string::npos)
            << status;
        EXPECT_EQ(fs::exists(real / "WINDOWS" / "WIN.INI"), !refusedDir);
        if (refusedDir) {
            // For the link case the message must name the link, the path the user configured, and
            // not its target.
            std::string dir = std::string(c.refused) == "Windows directory"
                                  ? (runtime / "WINDOWS").string()
                                  : runtime.string();
            std::string line = "win16: the " + std::string(c.refused) + " " + dir + " is refused";
            EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
            for (const char* setting : {"XDG_RUNTIME_DIR", "WIN16_WINDIR", "WIN16_DESKTOP"})
                EXPECT_NE(r.output.find(setting), std::string::npos) << r.output;
            // The first and last occurrence are the same only if the line appears once, although a
            // refused runtime directory affects both the desktop and the profiles.
            EXPECT_EQ(r.output.find(line), r.output.rfind(line)) << "said once: " << r.output;
        } else {
            EXPECT_EQ(r.output.find("is refused"), std::string::npos) << r.output;
        }
        if (c.foreign) ::chown(real.c_str(), ::geteuid(), ::getegid());
        fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(real / "WINDOWS", fs::perms::owner_all, fs::perm_options::replace);
    }
}

TEST_F(Desktop, WinExecPassesTheTailAndShowAndGivesWindowsCodes) {
    fs::path out = base / "args";
    // The two spaces between the last words must arrive unchanged, as the tail is passed on
    // verbatim. The 2 in the expected text is SW_SHOWMINIMIZED.
    int pid = Start("args " + out.string() + " more  words", SW_SHOWMINIMIZED);
    EXPECT_EQ(ExitCode(pid), 0);
    EXPECT_EQ(Read(out), "args " + out.string() + " more  words|2|" + fs::current_path().string());

    // Files of the scratch folder, named relative to the program directory.
    auto make = [&](const char* name, const std::string& bytes, fs::perms perms) {
        std::ofstream(scratch / name, std::ios::binary) << bytes;
        fs::permissions(scratch / name, perms, fs::perm_options::replace);
    };
    const fs::perms exec = fs::perms::owner_all;
    // Starts like an ELF program but has no execute permission, which is to give 5; JUNK.EXE is
    // executable but no program, which is to give 11. The literal is split because the E would
    // otherwise be read as part of the hex escape.
    make("PLAIN.EXE",
         "\x7f"
         "ELF",
         fs::perms::owner_read | fs::perms::owner_write);
    make("JUNK.EXE", "not a program", exec);
    std::string pif(0x171, '\0');
    // Overwrites in place, so the record keeps its length and the zeros after a value end it.
    auto field = [&](size_t at, const std::string& v) { pif.replace(at, v.size(), v); };
    field(0x24, "DESKPEER.EXE");
    field(0x65, win16::HostToDos(scratch.string()));
    field(0xA5, "args pif.out"); // written in the start directory
    make("RUN.PIF", pif, fs::perms::owner_read | fs::perms::owner_write);
    std::string loop = pif;
    // All twelve bytes of the old name are replaced; writing only the seven of RUN.PIF would leave
    // RUN.PIFR.EXE. The explicit length is needed because the literal contains zeros.
    loop.replace(0x24, 12, "RUN.PIF\0\0\0\0\0", 12);
    make("LOOP.PIF", loop, fs::perms::owner_read | fs::perms::owner_write);
    // Cut at 0x80, before the parameters at 0xA5, so the record is incomplete.
    make("SHORT.PIF", pif.substr(0, 0x80), fs::perms::owner_read | fs::perms::owner_write);

    std::string s = scratchName + "\\";
    struct Case {
        std::string command;
        UINT expected;
    } cases[] = {
        {"NOSUCH.EXE", 2},      {"", 2},
        {s + "PLAIN.EXE", 5},   {s + "JUNK.EXE", 11},
        {s + "LOOP.PIF", 11},   {s + "SHORT.PIF", 11},
        {"../DESKPEER.EXE", 2}, // host paths are not DOS names
    };
    // WinExec is called directly here, since Start expects a value above 32.
    for (const auto& c : cases)
        EXPECT_EQ(WinExec(c.command.c_str(), SW_SHOWNORMAL), c.expected) << c.command;

    // A .pif names the program, its start directory and its parameters; a name without an
    // extension and in any case is a program of the program directory.
    UINT r = WinExec((s + "run.pif").c_str(), SW_SHOWNORMAL);
    ASSERT_GT(r, 32u);
    EXPECT_EQ(ExitCode(Win16ExecPid(r)), 0);
    // The relative name pif.out ends up in the scratch folder only if the start directory of the
    // .pif was applied; the last field confirms it.
    EXPECT_EQ(Read(scratch / "pif.out"), "args pif.out|1|" + scratch.string());
    r = WinExec(("deskpeer args " + out.string()).c_str(), SW_HIDE);
    ASSERT_GT(r, 32u);
    EXPECT_NE(r, 32u);
    EXPECT_EQ(ExitCode(Win16ExecPid(r)), 0);
    // The file was already written by the first run, but with more words and a 2, so an old
    // content can't match. SW_HIDE is the 0.
    EXPECT_EQ(Read(out), "args " + out.string() + "|0|" + fs::current_path().string());
}

} // namespace
