// WATCHER.EXE: a hidden window that starts the scheduled non-interactive run of the client at
// the time of day and on the weekdays of vl1.ini's [AutoSchedule], either by signalling the
// client's registered window or by starting "VL1.EXE /B".
#include <cstring>
#include <string>

#include "schedule.h"
#include "win16/dialogs.h"
#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/program.h"
#include "win16/user.h"

namespace {

// Requests travel in wParam of the registered message. Unregister, reschedule and quit answer with
// the request plus 100, for example 106 with 206; registering gets DefWindowProc's result.
enum : WPARAM {
    DM_REGISTERCLIENT = 101,
    DM_UNREGISTERCLIENT = 103,
    DM_RESCHEDULE = 106,
    DM_QUIT = 150,
};
// Posted to the client's window, so the client must know the same number.
constexpr UINT CM_SCHEDULEDRUN = 0x23ED;
constexpr UINT kTimerId = 0;
// The schedule is looked at only on ticks, so a run can begin up to about 10 s after its slot.
constexpr UINT kTickMs = 10000;
constexpr int kWatchDialog = 101;
constexpr int kNextRunItem = 1000;
constexpr int kRemoveButton = 1;
constexpr HANDLE COLOR_WINDOW = 5;

// Shared by the window procedure, the dialog procedure and WinMain, which all run on the one
// message loop, so no locking is needed.
struct State {
    HINSTANCE instance = 0;
    UINT daemonMsg = 0;
    // 0 when none is registered. The window may have gone since, so it is tested with IsWindow
    // before use.
    HWND client = 0;
    char profile[260] = {};
    HWND watchDialog = 0;
    watcher::Schedule schedule;
    watcher::Time nextRun = watcher::kNoRun;
    // When the last run was triggered, 0 for none. NextRun gets it so that a slot already served
    // is not chosen again.
    watcher::Time lastTrigger = 0;
};

State g;

watcher::Time Now() {
    return static_cast<watcher::Time>(crt_time(nullptr));
}

void ReadSchedule() {
    // The cast keeps the 16-bit sign, so 65535 in the profile becomes -1.
    long autoConnect = static_cast<long>(
        static_cast<int16_t>(GetPrivateProfileInt("AutoSchedule", "AutoConnect", 0, g.profile)));
    // Missing keys give empty strings, and longer values are cut to 59 characters.
    char tod[60], dow[60];
    GetPrivateProfileString("AutoSchedule", "TOD", "", tod, sizeof tod, g.profile);
    GetPrivateProfileString("AutoSchedule", "DOW", "", dow, sizeof dow, g.profile);
    watcher::ReadSchedule(g.schedule, autoConnect, tod, dow);
}

void ShowNextRun() {
    if (g.watchDialog)
        SetDlgItemText(g.watchDialog, kNextRunItem, watcher::NextRunText(g.nextRun).c_str());
}

// Reads the profile anew each time, so an edited vl1.ini takes effect at a reschedule request or
// after a due slot, not in between.
void ComputeNextRun() {
    g.nextRun = watcher::kNoRun;
    ReadSchedule();
    g.nextRun = watcher::NextRun(g.schedule, Now(), g.lastTrigger);
    ShowNextRun();
}

int StartClient() {
    g.nextRun = watcher::kNoRun;
    // Set before the start and taken back if that fails.
    g.lastTrigger = Now();
    if (WinExec("VL1.EXE /B", SW_SHOWMINIMIZED) < 32) {
        g.lastTrigger = 0; // the same slot is tried again on the next tick
        return 0;
    }
    return 1;
}

void CheckSchedule() {
    watcher::Time now = Now();
    watcher::Due due = watcher::CheckDue(now, g.nextRun);
    // Any other result leads to a new nextRun below, even when nothing is started.
    if (due == watcher::Due::Wait) return;
    if (due == watcher::Due::Run) {
        // Written before the run is attempted, so it is there even if the client fails to start.
        WritePrivateProfileString("AutoSchedule", "LastUpdate",
                                  watcher::LastUpdateText(now).c_str(), g.profile);
        if (g.client && IsWindow(g.client)) {
            // Posted rather than sent, so a busy client can't hold up the watcher.
            PostMessage(g.client, CM_SCHEDULEDRUN, 0, 0);
            g.lastTrigger = now;
        } else {
            StartClient();
        }
    }
    ComputeNextRun();
}

BOOL WatchDlgProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return 1;
    // The dialog is modeless and shares WinMain's loop, so this quit ends the whole program.
    if (msg == WM_COMMAND && wParam == kRemoveButton) PostQuitMessage(0);
    return 0;
}

LRESULT DAEMONWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The number is known only at run time, so it can't be a case label.
    if (msg == g.daemonMsg) {
        switch (wParam) {
        case DM_REGISTERCLIENT:
            // The handle is the low word of lParam; the high word is ignored.
            g.client = LOWORD(static_cast<DWORD>(lParam));
            break;
        case DM_UNREGISTERCLIENT:
            g.client = 0;
            return 203;
        case DM_RESCHEDULE:
            ComputeNextRun();
            return 206;
        case DM_QUIT:
            // Only queues the quit, so the sender still gets its 250 before the loop ends.
            PostQuitMessage(0);
            return 250;
        default:
            break;
        }
    } else if (msg == WM_TIMER) {
        CheckSchedule();
    } else if (msg == WM_DESTROY) {
        PostQuitMessage(0); // a closed watcher must not linger and block a new one
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Must run before the window is created, because DAEMONWNDPROC compares every message with
// g.daemonMsg.
void InitDaemon(HINSTANCE inst) {
    g.instance = inst;
    g.client = 0;
    g.lastTrigger = 0;
    g.daemonMsg = RegisterWindowMessage("BrennorDaemonMsg");
    int n = GetModuleFileName(inst, g.profile, sizeof g.profile);
    char* cut = std::strrchr(g.profile, '\\');
    size_t keep = cut ? static_cast<size_t>(cut - g.profile + 1) : 0;
    // Swaps the program's file name for vl1.ini: C:\APP\WATCHER.EXE has its last backslash at 6,
    // so 7 characters are kept, giving C:\APP\vl1.ini. With no path, or one too long for the name
    // and its terminator, the bare name is used.
    if (n <= 0 || keep + std::strlen("vl1.ini") + 1 > sizeof g.profile) keep = 0;
    std::strcpy(g.profile + keep, "vl1.ini");
    g.schedule = watcher::Schedule{};
    g.watchDialog = 0;
    if (GetPrivateProfileInt("Daemon", "dbgwin", 0, g.profile) != 0)
        g.watchDialog = CreateDialog(inst, MAKEINTRESOURCE(kWatchDialog), 0,
                                     reinterpret_cast<DLGPROC>(MakeProcInstance(
                                         reinterpret_cast<FARPROC>(WatchDlgProc), inst)));
}

} // namespace

int WinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR, int) {
    // An instance is already running; this one leaves quietly with 0.
    if (prevInst) return 0;
    InitDaemon(inst);
    WNDCLASS wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DAEMONWNDPROC;
    // Room for two 16-bit class words, filled below with the task and the window.
    wc.cbClsExtra = 4;
    wc.hInstance = inst;
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "BrennorDaemonClass";
    if (!RegisterClass(&wc)) return 1;
    HWND hwnd = CreateWindow("BrennorDaemonClass", "BrennorDaemonWnd", WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, inst, nullptr);
    if (!hwnd) return 2;
    SetClassWord(hwnd, 0, GetCurrentTask());
    SetClassWord(hwnd, 2, hwnd);
    if (!SetTimer(hwnd, kTimerId, kTickMs, nullptr)) return 3;
    ComputeNextRun();
    MSG msg{};
    // Ends on WM_QUIT, whose wParam becomes the exit code.
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    KillTimer(hwnd, kTimerId);
    return static_cast<int16_t>(msg.wParam);
}
