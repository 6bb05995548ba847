// REFRESH.EXE, the upgrade program: its program-wide state and the operations its parts share.
// Every piece of work is a step, a WM_COMMAND 150 posted to the hidden main window; network
// steps wait for completions that post the step again.
#pragma once

#include <cstdint>
#include <string>

#include "upgrade/download.h"
#include "upgrade/message.h"
#include "win16/types.h"

class SchedulerSystem;
class UpgradeComm;
class yDCircuit;
class yCircuitCallback;
class UpgradeWriteCallback;

inline constexpr UINT kStepCommand = 150;
inline constexpr uint16_t kStatusStart = 15;
inline constexpr uint16_t kStatusContinue = 2;
inline constexpr uint16_t kUpgradeDbCatId = 4114;
inline constexpr UINT kUnpackTimer = 33;
inline constexpr int kProgressDialog = 1541;
inline constexpr int kProgressLine = 1542;
inline constexpr int kProgressPercent = 1543;

enum Outcome : int16_t { kDone = 0, kPending = 1, kAgain = 2, kFailed = 3 };

struct UpgradeState {
    HINSTANCE instance = 0;
    HWND mainWindow = 0;
    HWND progressDialog = 0;
    bool dialogProcLive = false;
    char programDir[260] = {};
    char commandLine[20] = {};
    char stagingDir[260] = {};
    char statusText[128] = {};
    int16_t currentStep = 0;
    int16_t lastStep = -1;
    int16_t activeStep = -1; // the step last dispatched with the start status
    uint16_t exchangeClass = 0;
    int16_t errorState = 0;
    bool objectsCreated = false;
    uint16_t dbCatId = kUpgradeDbCatId;
    // A fault of the shared code (an exception out of a chore or notifier) fails the step.
    bool fault = false;

    SchedulerSystem* system = nullptr;
    UpgradeComm* comm = nullptr;
    yDCircuit* circuit = nullptr;
    ServerMessage* request = nullptr;
    ServerMessage* reply = nullptr;
    ServerMessage* description = nullptr;
    ServerMessage* piece = nullptr;
    ServerMessage* transfer = nullptr;
    ItemId* updateId = nullptr;
    DownloadState* download = nullptr;
    yCircuitCallback* openCb = nullptr;
    yCircuitCallback* closeCb = nullptr;
    yCircuitCallback* readCb = nullptr;
    UpgradeWriteCallback* writeCb = nullptr;
    yCircuitCallback* waitCb = nullptr;
    UpgradeWriteCallback* requestCb = nullptr; // of the request being written
    UpgradeWriteCallback* abandonCb = nullptr;

    int16_t connection = 0; // 0 idle, 2 pending, 1 connected, 3 failed
    int16_t circuitState = 0;
    int16_t readState = 0;
    int16_t writeState = 0;
    bool waitPending = false;
    bool downloadStarted = false;
    bool downloadComplete = false;
    bool downloadAbandoned = false;
    bool closedMidDownload = false; // the main window was closed during the download
    int16_t qryStatus = 0, primaryStatus = 0, downloadStatus = 0;
    bool inDownload = false;
    int32_t lastPercent = -1;
    DWORD lastActivity = 0; // tick of the last completion, for the watchdog

    int16_t unpackStatus = 0;
    int16_t patchStatus = 0;
    uint16_t entryIndex = 0;
    uint32_t archiveSize = 0;
    char patchFile[14] = {};
    DWORD downloadStart = 0, unpackStart = 0, downloadDuration = 0, clientWaitStart = 0;
    DWORD patchStart = 0;
    UINT patchTimer = 0;
    int patchPid = 0;
    int patchGroup = 0; // the program started for the patch run (RUNWAIT or the applier)
    uint32_t lastEstimate = 0;
    bool updatingShown = false;
    uint16_t finishDepth = 0;
    bool clientRestarted = false;
    bool swapperStarted = false;
    bool handOverFailed = false; // the client or SWAPPER could not be started
};

UpgradeState& G();

// Step machine (steps.cpp).
void PostUpgradeStep(int16_t step, int16_t status);
void GoToUpgradeStep(int16_t step);
int ResetUpgrade();
int SetUpUpgradePaths();
void FreeUpgradeObjects(int16_t& outcome);
void RecordStatus(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Settings of the upgrade program, from VL1.INI's [Upgrade] section.
void ReadLogin(char* user, int userSize, char* password, int passwordSize);
DWORD WatchdogMs();
std::string ProfilePath(); // VL1.INI of the program directory
HWND FindClientWindow();

// Server exchanges (exchanges.cpp).
UpgradeComm* NewUpgradeComm(const char* profile);
void DropWriteCallback(UpgradeWriteCallback*& cb);
void CreateCallbacks();
void DeleteCallbacks();
void ConnectUpgradeServer(LPARAM lParam, int16_t& outcome);
void OpenUpgradeCircuit(int16_t& outcome);
void QueryUpdate(LPARAM lParam, int16_t& outcome);
void RequestPrimary(LPARAM lParam, int16_t& outcome);
void PrepareDownload(int16_t& outcome);
void DownloadUpdate(LPARAM lParam, int16_t& outcome);
void CloseUpgradeCircuit(int16_t& outcome);
void LogOffUpgradeServer(int16_t& outcome);
void WriteRequest(ServerMessage* m, UpgradeWriteCallback*& cb);
void ShowCommError(int entry);
void PresentLibraryMessage(uint16_t id);
// True when the network has been silent longer than the watchdog allows.
bool WatchdogExpired();
void DeleteUpgradeComm();

// Unpacking, patch run, finish (finish.cpp).
void UnpackUpdate(LPARAM lParam, int16_t& outcome);
void RunPatcher(LPARAM lParam, int16_t& outcome);
void FinishUpgrade(LPARAM lParam, int16_t& outcome);
int RestartClient();
int StartUpgraderUpdate();
int ClearDirectory(const char* directory, const char* const* spare);
BOOL ProgressDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void ProgressTimerProc(HWND hwnd, UINT msg, UINT id, DWORD time);
void SetProgressText(int item, const char* text);
void StopUnpackTimer();
