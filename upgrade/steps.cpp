// REFRESH.EXE: start-up, the main window, the step dispatcher and the reset of step 100.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/error/yerror.h"
#include "core/module/registry.h"
#include "framework/exception.h"
#include "net/dcircuit/dcircuit.h"
#include "upgrade/kvasystm.h"
#include "upgrade/refresh.h"
#include "win16/dialogs.h"
#include "win16/dos.h"
#include "win16/dosext.h"
#include "win16/kernel.h"
#include "win16/program.h"
#include "win16/user.h"

namespace {

UpgradeState g_state;
constexpr UINT kWatchdogTimer = 34;
// The longest program directory (DOS path): its files' paths, entries of the update included,
// stay within 260 characters.
constexpr size_t kProgramDirMax = 200;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr UINT WM_SYSCOMMAND = 0x0112;

void OnFault(const char*) {
    // The step that waits for the faulted operation fails at its next dispatch.
    G().fault = true;
    // The pair -1, -1 means the last step with the continue status. This post brings the waiting
    // step back to RunUpgradeStep even if its own completion never arrives.
    PostUpgradeStep(-1, -1);
}

// These steps fail at once when errorState is set. Steps 109 and 110 are not listed, so closing
// the circuit and logging off can still be dispatched after an error.
bool IsNetworkStep(int16_t step) {
    return step == 101 || step == 103 || step == 104 || step == 105 || step == 106 || step == 107;
}

void RunHandler(int16_t step, LPARAM lParam, int16_t& outcome) {
    UpgradeState& g = G();
    switch (step) {
    case 100:
        outcome = ResetUpgrade() == 0 ? kDone : kFailed;
        break;
    case 101:
        ConnectUpgradeServer(lParam, outcome);
        if (outcome == kFailed) {
            if (g.errorState == 0) g.errorState = 101;
            outcome = kDone;
        } else if (outcome == kDone) {
            PostUpgradeStep(103, kStatusStart);
        }
        break;
    case 103:
        OpenUpgradeCircuit(outcome);
        break;
    case 104:
        QueryUpdate(lParam, outcome);
        break;
    case 105:
        RequestPrimary(lParam, outcome);
        break;
    case 106:
        PrepareDownload(outcome);
        break;
    case 107:
        DownloadUpdate(lParam, outcome);
        break;
    case 109:
        CloseUpgradeCircuit(outcome);
        break;
    case 110:
        LogOffUpgradeServer(outcome);
        break;
    case 111:
        if (HWND client = FindClientWindow()) {
            EnableWindow(client, TRUE);
            PostMessage(client, WM_QUIT, 0, 830);
        }
        UnpackUpdate(lParam, outcome);
        break;
    case 114:
        RunPatcher(lParam, outcome);
        // The finish path restarts the client once the circuit is closed and logged off.
        if (outcome == kDone) GoToUpgradeStep(117);
        break;
    case 117:
        FinishUpgrade(lParam, outcome);
        break;
    case 133:
        G().errorState = 3;
        FinishUpgrade(lParam, outcome);
        break;
    default:
        outcome = kFailed;
        break;
    }
}

} // namespace

UpgradeState& G() {
    return g_state;
}

void RecordStatus(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(G().statusText, sizeof G().statusText, fmt, ap);
    va_end(ap);
}

HWND FindClientWindow() {
    return FindWindow("BCL:FRAMECLASS", "Veltrin");
}

// Packs the status into the high word and the step into the low word: step 101 with kStatusStart
// (15) gives 0x000F0065. The casts through uint16_t keep a negative step from spreading its sign
// bits over the status. Without a main window nothing is posted.
void PostUpgradeStep(int16_t step, int16_t status) {
    UpgradeState& g = G();
    if (step == -1) step = g.lastStep;
    if (status == -1) status = kStatusContinue;
    if (g.mainWindow)
        PostMessage(g.mainWindow, WM_COMMAND, kStepCommand,
                    static_cast<LPARAM>((static_cast<DWORD>(static_cast<uint16_t>(status)) << 16) |
                                        static_cast<uint16_t>(step)));
}

void GoToUpgradeStep(int16_t step) {
    // Set at once, before the message is dispatched. PostUpgradeStep alone leaves currentStep
    // unchanged.
    G().currentStep = step;
    PostUpgradeStep(step, kStatusStart);
}

void RunUpgradeStep(LPARAM lParam, int16_t& outcome) {
    UpgradeState& g = G();
    auto step = static_cast<int16_t>(LOWORD(static_cast<DWORD>(lParam)));
    // The default for the early return below: a dropped message counts as pending, and the window
    // procedure then takes no action on its account.
    outcome = kPending;
    if (IsNetworkStep(step) && g.errorState != 0) {
        outcome = kFailed;
        return;
    }
    // A start status makes the step the active one and restarts the watchdog's clock. A continue
    // status is accepted only for the active step, so a completion of 103 that arrives after 104
    // has started is dropped.
    if (HIWORD(static_cast<DWORD>(lParam)) == kStatusStart) {
        g.activeStep = step;
        g.lastActivity = GetTickCount();
    } else if (step != g.activeStep) {
        return; // a late completion of a step that is over
    }
    if (step != -1) g.lastStep = step;
    // A fault fails the step being dispatched, except for 117 and 133: the finish has to run even
    // after a fault.
    if (g.fault && g.lastStep != 117 && g.lastStep != 133) {
        g.fault = false;
        outcome = kFailed;
        return;
    }
    // Cleared before the handler runs, so a fault raised during the handler survives until the
    // next dispatch.
    g.fault = false;
    // Exceptions become a failed step here instead of passing through the window procedure into
    // the message dispatch.
    try {
        RunHandler(g.lastStep, lParam, outcome);
    } catch (const xGeneral&) {
        outcome = kFailed;
    } catch (const std::exception&) {
        outcome = kFailed;
    }
}

LRESULT UGCOMWINDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    UpgradeState& g = G();
    switch (msg) {
    case WM_CREATE:
        return 0;
    case WM_DESTROY:
        if (g.objectsCreated) {
            g.downloadAbandoned = true;
            g.connection = 0;
            g.circuitState = 0;
        }
        KillTimer(hwnd, kWatchdogTimer);
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE: {
        if (g.downloadStarted && !g.downloadComplete) g.closedMidDownload = true;
        int16_t outcome = 0;
        FinishUpgrade(0, outcome);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kWatchdogTimer) {
            if (WatchdogExpired()) {
                g.lastActivity = GetTickCount();
                if (g.lastStep == 117 || g.lastStep == 133) {
                    // The peer never completed the close or the log-off: give them up.
                    if (g.circuitState == 2) g.circuitState = 0;
                    if (g.connection == 2) g.connection = 0;
                    g.downloadAbandoned = true;
                    PostUpgradeStep(g.lastStep, kStatusContinue);
                } else {
                    OnFault("watchdog");
                }
            }
            return 0;
        }
        if (wParam == kUnpackTimer) {
            ProgressTimerProc(hwnd, msg, kUnpackTimer, GetTickCount());
            return 0;
        }
        break;
    case WM_COMMAND:
        if (wParam == kStepCommand) {
            int16_t outcome = 0;
            RunUpgradeStep(lParam, outcome);
            if (outcome == kAgain) {
                PostUpgradeStep(-1, -1);
            } else if (outcome != kDone && outcome != kPending) {
                if (g.errorState == 0) {
                    g.errorState = -1;
                    PostUpgradeStep(133, kStatusStart);
                }
            }
            if ((g.errorState != 0 || outcome == kFailed) && g.currentStep != 133)
                GoToUpgradeStep(133);
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        if (wParam == SC_MAXIMIZE || wParam == SC_RESTORE) return 0;
        break;
    default:
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

int SetUpUpgradePaths() {
    UpgradeState& g = G();
    int result = 0;
    int got = GetModuleFileName(g.instance, g.programDir, sizeof g.programDir);
    if (got <= 0 || got >= static_cast<int>(sizeof g.programDir) - 1) {
        result = -1; // none, or cut short
        g.programDir[0] = 0;
    }
    char* cut = nullptr;
    for (char* p = g.programDir + std::strlen(g.programDir); p > g.programDir;) {
        --p;
        if (*p == '\\' || *p == ':') {
            cut = p;
            break;
        }
    }
    if (cut) {
        if (*cut == '\\' && cut > g.programDir && cut[-1] == ':')
            cut[1] = 0;
        else
            *cut = 0;
    } else {
        result = -1;
    }
    size_t n = std::strlen(g.programDir);
    bool root = n > 0 && (g.programDir[n - 1] == ':' || g.programDir[n - 1] == '\\');
    std::snprintf(g.stagingDir, sizeof g.stagingDir, "%s%sUPGRADE", g.programDir,
                  root ? "" : "\\");
    // Every path below the program directory must fit the file functions' 260 characters.
    if (n > kProgramDirMax) result = -1;
    DownloadState::ConfineTo(g.programDir);
    // The staging directory is a real directory of the program directory, never a link.
    if (result == 0 && dos_within(g.programDir, g.stagingDir) != 1) result = -1;
    if (result == 0 && dos_access(g.stagingDir, 0) != 0 && dos_mkdir(g.stagingDir) != 0)
        result = -1;
    unsigned attrib = 0;
    if (result == 0 && (_dos_getfileattr(g.stagingDir, &attrib) != 0 || !(attrib & _A_SUBDIR)))
        result = -1;
    if (result == 0 && g.programDir[1] == ':') {
        char letter = g.programDir[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (dos_chdrive(static_cast<unsigned>(letter - 'A' + 1)) != 0) result = -1;
    }
    if (result == 0 && dos_chdir(g.programDir) != 0) result = -1;
    return result;
}

std::string ProfilePath() {
    return std::string(G().programDir) + "\\VL1.INI";
}

void ReadLogin(char* user, int userSize, char* password, int passwordSize) {
    std::string ini = ProfilePath();
    GetPrivateProfileString("Upgrade", "User", "upgradeServer", user, userSize, ini.c_str());
    GetPrivateProfileString("Upgrade", "Password", "Hollvek", password, passwordSize, ini.c_str());
}

// The setting is in seconds; the default of 60 gives 60,000 ms. It is read from the file at each
// call.
DWORD WatchdogMs() {
    return static_cast<DWORD>(
               GetPrivateProfileInt("Upgrade", "Watchdog", 60, ProfilePath().c_str())) *
           1000;
}

void FreeUpgradeObjects(int16_t& outcome) {
    UpgradeState& g = G();
    if (g.circuitState != 0 || g.connection != 0) {
        outcome = kFailed;
        return;
    }
    delete g.circuit;
    g.circuit = nullptr;
    DeleteUpgradeComm();
    delete g.system;
    g.system = nullptr;
    for (ServerMessage** m : {&g.reply, &g.request, &g.description, &g.piece, &g.transfer}) {
        delete *m;
        *m = nullptr;
    }
    delete g.download;
    g.download = nullptr;
    delete g.updateId;
    g.updateId = nullptr;
    DeleteCallbacks();
    g.readState = g.writeState = 0;
    g.waitPending = g.downloadStarted = g.downloadComplete = g.downloadAbandoned = false;
    g.closedMidDownload = false;
    g.objectsCreated = false;
    g.exchangeClass = 0;
    outcome = kDone;
}

int ResetUpgrade() {
    UpgradeState& g = G();
    int16_t ignored = 0;
    g.circuitState = g.connection = 0;
    FreeUpgradeObjects(ignored);
    g.dbCatId = kUpgradeDbCatId;
    g.readState = g.writeState = 0;
    g.waitPending = g.downloadStarted = g.downloadComplete = g.downloadAbandoned = false;
    g.closedMidDownload = false;
    g.currentStep = 0;
    g.lastStep = -1;
    g.exchangeClass = 0;
    g.errorState = 0;
    g.qryStatus = g.primaryStatus = g.downloadStatus = 0;
    g.unpackStatus = g.patchStatus = 0;
    g.fault = false;

    // The paths come first: the comm subsystem reads [COMM] of the program directory's VL1.INI
    // as it is made.
    if (SetUpUpgradePaths() != 0) return -1;
    SetClientVersionSource(UpgradeClientVersion);
    SetMessagePresenter(PresentLibraryMessage);
    SchedulerSystem::SetFaultHandler(OnFault);
    g.system = new SchedulerSystem;
    g.comm = NewUpgradeComm(ProfilePath().c_str());
    if (!g.comm) return -1;
    CreateCallbacks();

    g.dialogProcLive = true;
    g.progressDialog = CreateDialog(g.instance, MAKEINTRESOURCE(kProgressDialog), g.mainWindow,
                                    reinterpret_cast<DLGPROC>(MakeProcInstance(
                                        reinterpret_cast<FARPROC>(ProgressDlgProc), g.instance)));
    g.objectsCreated = true;
    SetTimer(g.mainWindow, kWatchdogTimer, 1000, nullptr);
    return 0;
}

int InitUpgradeInstance(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int) {
    UpgradeState& g = G();
    g.instance = inst;
    std::snprintf(g.commandLine, sizeof g.commandLine, "%s", cmdLine ? cmdLine : "");
    // A second instance leaves the running one, the client and the stack alone.
    if (prevInst) return -2;
    if (HWND client = FindClientWindow()) EnableWindow(client, FALSE);

    bool ok = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = UGCOMWINDPROC;
    wc.hInstance = inst;
    wc.lpszMenuName = "#1";
    wc.lpszClassName = "REFRESH";
    if (!RegisterClass(&wc)) ok = false;
    if (ok) {
        g.mainWindow = CreateWindow("REFRESH", "Veltrin Upgrade", WS_OVERLAPPEDWINDOW, 50, 100, 600,
                                    400, 0, 0, inst, nullptr);
        ok = g.mainWindow != 0;
    }
    // Needs the main window, since the reset makes the dialog its child and sets the timer on it.
    if (ok) ok = ResetUpgrade() == 0;
    if (ok) {
        GoToUpgradeStep(101);
        return 0;
    }
    // The message loop has not started, so the finish is called directly instead of being posted
    // as a step.
    g.errorState = -1;
    int16_t outcome = 0;
    FinishUpgrade(0, outcome);
    return -1;
}

int UpgradeWinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int show) {
    int r = InitUpgradeInstance(inst, prevInst, cmdLine, show);
    // A second instance ends with -1; a failed start-up is a failure like any other.
    if (r != 0) return r == -2 ? -1 : 1;
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    int16_t ignored = 0;
    FreeUpgradeObjects(ignored);
    SetMessagePresenter(nullptr);
    SetClientVersionSource(nullptr);
    return G().errorState == 0 && !G().handOverFailed ? 0 : 1;
}

int WinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int show) {
    return UpgradeWinMain(inst, prevInst, cmdLine, show);
}
