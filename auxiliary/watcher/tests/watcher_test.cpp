// WATCHER.EXE as a real process on a desktop of the test's own: its requests and replies, the
// ways it ends, its dialog, the signal to a registered client and the start of the client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dospath.h"
#include "testing/support/dirs.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/program.h"
#include "win16/user.h"

namespace fs = std::filesystem;

namespace {

// The signal tests pass only if the watcher delivers this same message number to the registered
// window.
constexpr UINT kScheduledRun = 0x23ED;

int g_runs = 0;

LRESULT ClientProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kScheduledRun) ++g_runs;
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Each test runs in a temporary directory of its own, with its own desktop, profile and
// transcript. The settings go through the environment because the started processes inherit it, so
// they must be set before WinExec.
class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "desktop");
        fs::permissions(dir / "desktop", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("WIN16_DESKTOP", (dir / "desktop").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("WIN16_TRANSCRIPT", (dir / "transcript").c_str(), 1);
        // The programs run from copies so that vl1.ini, VL1.EXE and the started file all sit in
        // the temporary directory.
        for (const char* f : {"WATCHER.EXE", "WIN16.DLL"})
            fs::copy_file(fs::path(KIT_PROGDIR) / f, dir / f);
        // A stand-in client that notes how it was started.
        std::ofstream(dir / "VL1.EXE")
            << "#!/bin/sh\necho \"$*|$WIN16_CMDSHOW\" >> \"$(dirname \"$0\")/started\"\n";
        // A stream creates the script without execute permission, so without this line the watcher
        // could not start it.
        fs::permissions(dir / "VL1.EXE", fs::perms::owner_all, fs::perm_options::replace);
        // Registering the same name gives sender and receiver the same number, so the tests never
        // need to know its value. It comes after WIN16_DESKTOP is set, so that it takes place on
        // the test's desktop.
        daemonMsg = RegisterWindowMessage("BrennorDaemonMsg");
    }
    void TearDown() override {
        // A failed ASSERT leaves its test early, so a watcher may still be running here; those
        // that have ended are not signalled.
        for (int pid : pids)
            if (!Win16ChildExited(pid, nullptr)) ::kill(pid, 9);
    }
    void Profile(const std::string& text) {
        // Opening the stream truncates the file, so a call replaces the whole profile, including
        // anything the watcher wrote into it.
        std::ofstream(dir / "vl1.ini", std::ios::binary) << text;
    }
    // Starts the watcher with the wall clock at clock; its window, or 0.
    HWND Start(const char* clock, int* pid = nullptr) {
        ::setenv("WIN16_CLOCK", clock, 1);
        UINT r = WinExec(win16::HostToDos((dir / "WATCHER.EXE").string()).c_str(), SW_SHOWNORMAL);
        // WinExec reports errors as values up to 32.
        EXPECT_GT(r, 32u);
        int p = Win16ExecPid(r);
        pids.push_back(p);
        if (pid) *pid = p;
        HWND h = 0;
        // This gives up after 400 waits of 25 ms, about 10 s. If a watcher is already running, the
        // search finds that one's window, not one of the new process.
        for (int i = 0; i < 400 && !(h = FindWindow("BrennorDaemonClass", "BrennorDaemonWnd")); ++i)
            Win16Wait(25);
        return h;
    }
    static int ExitCode(int pid, DWORD ms) {
        int status = 0;
        // Both -1 for a timeout and -2 for an end by signal lie outside the exit codes 0 to 255,
        // so neither can pass for a normal end.
        if (!Win16WaitChild(pid, ms, &status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    std::string File(const char* name) {
        // A missing file reads as an empty string, so callers may poll for a file that does not
        // exist yet.
        std::ifstream f(dir / name);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Dispatches this process's messages for ms milliseconds.
    static void Pump(DWORD ms) {
        DWORD start = GetTickCount();
        MSG m;
        // The unsigned difference stays right when the tick count wraps. The time is checked only
        // between waits, so a short Pump(50) can last about 100 ms.
        while (GetTickCount() - start < ms) {
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&m);
            Win16Wait(100);
        }
    }
    HWND ClientWindow() {
        WNDCLASS wc{};
        wc.lpfnWndProc = ClientProc;
        wc.lpszClassName = "BCL:FRAMECLASS";
        RegisterClass(&wc);
        return CreateWindow("BCL:FRAMECLASS", "Veltrin", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    }
    kittest::TempDir tmp_{"watcher"};
    // Initialised from tmp_, so it has to be declared after it.
    fs::path dir = tmp_.Path();
    UINT daemonMsg = 0;
    std::vector<int> pids;
};

TEST_F(Watcher, AnswersItsRequestsAndASecondOneEndsAtOnce) {
    Profile("[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=127\r\n");
    int pid = 0;
    HWND h = Start("2024-03-06 12:00:00", &pid);
    ASSERT_NE(h, 0);
    // Registered messages are numbered from 0xC000 up; a smaller value would mean that
    // registration failed.
    EXPECT_GE(daemonMsg, 0xC000);
    EXPECT_EQ(GetClassWord(h, 2), h);
    EXPECT_EQ(GetClassWord(h, 0), GetWindowTask(h));
    // The reply is 0 for this made-up handle just as for the real client windows in the later
    // tests. Requests 103, 106 and 150 answer with their own number plus 100.
    EXPECT_EQ(SendMessage(h, daemonMsg, 101, MAKELPARAM(0x1234, 0)), 0);
    EXPECT_EQ(SendMessage(h, daemonMsg, 103, 0), 203);
    EXPECT_EQ(SendMessage(h, daemonMsg, 106, 0), 206);
    EXPECT_EQ(SendMessage(h, daemonMsg, 107, 0), 0);

    int second = 0;
    // Start finds the first watcher's window, so it has to return h again while the second process
    // ends by itself with code 0.
    EXPECT_EQ(Start("2024-03-06 12:00:00", &second), h);
    EXPECT_EQ(ExitCode(second, 5000), 0);
    EXPECT_TRUE(IsWindow(h));

    EXPECT_EQ(SendMessage(h, daemonMsg, 150, 0), 250);
    EXPECT_EQ(ExitCode(pid, 5000), 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(fs::exists(dir / "transcript")); // dbgwin 0: nothing shown
}

TEST_F(Watcher, OfTwoStartedTogetherOneStays) {
    std::string exe = win16::HostToDos((dir / "WATCHER.EXE").string());
    int a = Win16ExecPid(WinExec(exe.c_str(), SW_SHOWNORMAL));
    int b = Win16ExecPid(WinExec(exe.c_str(), SW_SHOWNORMAL));
    pids = {a, b};
    DWORD start = GetTickCount();
    while (!Win16ChildExited(a, nullptr) && !Win16ChildExited(b, nullptr) &&
           GetTickCount() - start < 5000)
        Win16Wait(100);
    ::usleep(300000);
    // Exactly one may have ended. The pause before this gives the other time to end too, so that a
    // race in which both gave way shows up as two equal values.
    EXPECT_NE(Win16ChildExited(a, nullptr), Win16ChildExited(b, nullptr));
    HWND h = FindWindow("BrennorDaemonClass", "BrennorDaemonWnd");
    ASSERT_NE(h, 0);
    EXPECT_EQ(SendMessage(h, daemonMsg, 150, 0), 250);
}

TEST_F(Watcher, EndsOnQuitRequestDialogButtonOrDestroyedWindow) {
    Profile("[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=127\r\n");
    enum How { kQuit, kButton, kDestroy };
    // One fixture serves three runs in turn. ExitCode must see the end of one watcher before the
    // next Start, which would otherwise find the old window.
    for (How how : {kButton, kDestroy, kQuit}) {
        int pid = 0;
        HWND h = Start("2024-03-06 12:00:00", &pid);
        ASSERT_NE(h, 0) << how;
        HWND dlg = FindWindow(nullptr, "Veltrin Daemon Watch Window");
        ASSERT_NE(dlg, 0) << how;
        if (how == kQuit) PostMessage(h, daemonMsg, 150, 0);
        if (how == kButton) PostMessage(dlg, WM_COMMAND, 1, 0);
        if (how == kDestroy) {
            EXPECT_TRUE(DestroyWindow(h));
        }
        EXPECT_EQ(ExitCode(pid, 5000), 0) << how;
        EXPECT_FALSE(IsWindow(dlg)) << how;
    }
}

TEST_F(Watcher, DialogShowsTheNextRunAfterARescheduleOnly) {
    Profile("[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=127\r\n");
    HWND h = Start("2024-03-06 12:00:00");
    ASSERT_NE(h, 0);
    // The dialog shows "(none)" when it is made, then the next run.
    std::string shown;
    // The first transcript entry holds no date, so the loop waits for the year to appear instead
    // of for the file.
    for (int i = 0; i < 100 && (shown = File("transcript")).find("2024") == std::string::npos; ++i)
        Pump(50);
    EXPECT_NE(shown.find("\"caption\":\"Veltrin Daemon Watch Window\""), std::string::npos);
    EXPECT_NE(shown.find("Next Scheduled Non-Interactive Run:\\nWed Mar 06 19:05:00 2024"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"label\":\"Press to Remove Daemon\""), std::string::npos);

    Profile("[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=1\r\nTOD=8:00am\r\nDOW=32\r\n");
    Pump(200);
    EXPECT_EQ(File("transcript"), shown); // not re-read on its own
    // SendMessage returns only after the watcher has handled the request, so the transcript can be
    // read at once. From Wednesday March 6, DOW=32 at 8:00am leads to Monday March 11.
    EXPECT_EQ(SendMessage(h, daemonMsg, 106, 0), 206);
    EXPECT_NE(File("transcript").find("Mon Mar 11 08:00:00 2024"), std::string::npos);

    Profile("[Daemon]\r\ndbgwin=1\r\n[AutoSchedule]\r\nAutoConnect=0\r\nTOD=8:00am\r\nDOW=32\r\n");
    EXPECT_EQ(SendMessage(h, daemonMsg, 106, 0), 206);
    std::string last = File("transcript");
    // Only the last record counts: the first one also says "(none)", so a search of the whole
    // transcript would prove nothing.
    last = last.substr(last.rfind("{\"opened\""));
    EXPECT_NE(last.find("Run:\\n(none)"), std::string::npos) << last;
    SendMessage(h, daemonMsg, 150, 0);
}

TEST_F(Watcher, SignalsARegisteredClientOnceAtTheSlotAndStartsNothing) {
    Profile("[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=8\r\n");
    HWND h = Start("2024-03-06 19:04:57"); // a Wednesday, 3 s before the slot
    ASSERT_NE(h, 0);
    HWND client = ClientWindow();
    EXPECT_EQ(SendMessage(h, daemonMsg, 101, MAKELPARAM(client, 0)), 0);
    Pump(21000); // two ticks
    // The clock runs from 19:04:57 to about 19:05:18, so a tick after the signalling one must not
    // signal again.
    EXPECT_EQ(g_runs, 1);
    EXPECT_FALSE(fs::exists(dir / "started"));
    // The year is written as years since 1900: 2024 gives 124.
    EXPECT_NE(File("vl1.ini").find("LastUpdate=3/6/124@7:05pm"), std::string::npos)
        << File("vl1.ini");
    SendMessage(h, daemonMsg, 150, 0);
}

TEST_F(Watcher, SampleClientRegistersItselfAndGetsTheScheduledRun) {
    // SetUp has already put the script in place of VL1.EXE, hence the overwriting.
    for (const char* f : {"VL1.EXE", "CORESVC.DLL", "NETSVC.DLL", "FRAMEWRK.DLL"})
        fs::copy_file(fs::path(KIT_PROGDIR) / f, dir / f, fs::copy_options::overwrite_existing);
    Profile("[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=8\r\n");
    HWND h = Start("2024-03-06 19:04:57");
    ASSERT_NE(h, 0);
    std::string out;
    if (std::FILE* p =
            ::popen(("exec '" + (dir / "VL1.EXE").string() + "' --exit 13000").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p))
            out += line;
        ::pclose(p);
    }
    size_t first = out.find("VL1: scheduled run requested\n");
    EXPECT_NE(first, std::string::npos) << out;
    // If first is npos, first + 1 wraps to 0 and this search finds nothing either, so only the
    // check above fails.
    EXPECT_EQ(out.find("VL1: scheduled run requested\n", first + 1), std::string::npos) << out;
    EXPECT_EQ(SendMessage(h, daemonMsg, 150, 0), 250);
}

TEST_F(Watcher, StartsTheClientMinimisedWhenItsWindowIsGone) {
    Profile("[AutoSchedule]\r\nAutoConnect=1\r\nTOD=7:05pm\r\nDOW=8\r\n");
    HWND h = Start("2024-03-06 19:05:00");
    ASSERT_NE(h, 0);
    HWND client = ClientWindow();
    EXPECT_EQ(SendMessage(h, daemonMsg, 101, MAKELPARAM(client, 0)), 0);
    DestroyWindow(client); // a stale registration
    Pump(11000);
    // The exact match also proves a single start: a second would add another line. The 2 is the
    // show value for a minimised window.
    EXPECT_EQ(File("started"), "/B|2\n");
    EXPECT_EQ(g_runs, 0);
    SendMessage(h, daemonMsg, 150, 0);
}

} // namespace
