// REFRESH.EXE: unpacking the archive, the patch run, the finish path and the restart.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/css/css.h"
#include "net/dcircuit/dcircuit.h"
#include "upgrade/archive.h"
#include "upgrade/refresh.h"
#include "win16/dialogs.h"
#include "win16/dos.h"
#include "win16/filereplace.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/msgbox.h"
#include "win16/program.h"
#include "win16/user.h"

// Takes the run from a downloaded archive to a restarted client. UnpackUpdate handles one archive
// entry per pass and remembers the patch file, RunPatcher starts the patch program and polls for
// its result, and FinishUpgrade shuts the connection down stage by stage before it cleans up and
// starts the client. All of them keep their progress in the shared state and report through
// outcome whether to call again, wait, finish or fail. The functions declared here are defined in
// exchanges.cpp, where the callback and session classes are complete.
yCSS* UpgradeCss();
void ArmComm();
void ArmCallback(yCircuitCallback* cb);
bool WriteNotified(UpgradeWriteCallback* cb);

namespace {

// Counted from clientWaitStart, which is set when unpacking starts.
constexpr DWORD kClientGoneMs = 10000;
constexpr DWORD kPatchGraceMs = 5000;

std::string Staged(const char* name) {
    return std::string(G().stagingDir) + "\\" + name;
}

bool Exists(const std::string& path) {
    return dos_access(path.c_str(), 0) == 0;
}

// Files are written and deleted only inside the program directory, with no link on the way.
bool Inside(const std::string& path) {
    // Compares with 1 rather than testing for non-zero, so any other answer counts as outside.
    return dos_within(G().programDir, path.c_str()) == 1;
}

UINT IniInt(const char* key, int def) {
    return GetPrivateProfileInt("Upgrade", key, def, ProfilePath().c_str());
}

void StopPatchTimer() {
    UpgradeState& g = G();
    if (g.patchTimer) KillTimer(0, g.patchTimer);
    // Zero marks that no timer is running; RunPatcher creates one only when it finds that value.
    g.patchTimer = 0;
}

// Wakes step 114 while it is the current one. If the run has moved on, the timer stops itself
// instead of posting a step that is over.
void PatchPollTimerProc(HWND, UINT, UINT, DWORD) {
    UpgradeState& g = G();
    if (g.currentStep == 114)
        PostUpgradeStep(114, kStatusContinue);
    else
        StopPatchTimer();
}

// The first line of patch.ret: 1 and its value when it is complete (ends in CR LF).
int ReadPatchResult(int& code) {
    std::FILE* f = dos_fopen(Staged("patch.ret").c_str(), "rb");
    // Three answers are possible: 1 with a value, 0 when there is no file yet, and -1 for a line
    // that is incomplete or not a number. RunPatcher keeps waiting on both 0 and -1 until its time
    // limit.
    if (!f) return 0;
    char line[128] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    size_t n = got ? std::strlen(line) : 0;
    // The line end proves that the writer finished the line. The three bytes 0, CR, LF give code
    // 0, while a bare 0 is taken as half written.
    if (n < 3 || line[n - 2] != '\r' || line[n - 1] != '\n') return -1;
    line[n - 2] = 0;
    char* end = nullptr;
    long v = std::strtol(line, &end, 10);
    // Refuses a line with no digits and one with anything after the number, such as 5x.
    if (end == line || *end) return -1;
    code = static_cast<int>(v);
    return 1;
}

} // namespace

void SetProgressText(int item, const char* text) {
    if (G().progressDialog) SetDlgItemText(G().progressDialog, item, text);
}

void StopUnpackTimer() {
    if (G().mainWindow) KillTimer(G().mainWindow, kUnpackTimer);
}

void ProgressTimerProc(HWND, UINT, UINT, DWORD) {
    UpgradeState& g = G();
    // A duration of zero would divide by zero below.
    if (g.downloadDuration == 0) return;
    // Assumes that unpacking takes time in proportion to the download. After a download of 60000
    // ms, 30000 ms of unpacking gives 50 + 42 = 92. The number itself is not shown: its first
    // change switches the dialog to the updating text.
    uint64_t est = 50 + static_cast<uint64_t>(GetTickCount() - g.unpackStart) * 85 /
                            g.downloadDuration;
    if (est > 99) est = 99;
    if (est != g.lastEstimate && !g.updatingShown) {
        SetProgressText(kProgressPercent, "");
        SetProgressText(kProgressLine, "Veltrin is updating your software...");
        g.updatingShown = true;
    }
    g.lastEstimate = static_cast<uint32_t>(est);
}

BOOL ProgressDlgProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        // The owner is disabled while the dialog is up, so the user cannot work in it during the
        // download.
        if (HWND owner = GetParent(dlg)) EnableWindow(owner, FALSE);
        SetDlgItemText(dlg, kProgressLine, "Veltrin is downloading updated files...");
        return TRUE;
    case WM_TIMER:
        ProgressTimerProc(dlg, msg, kUnpackTimer, GetTickCount());
        return TRUE;
    default:
        return FALSE;
    }
}

void UnpackUpdate(LPARAM lParam, int16_t& outcome) {
    UpgradeState& g = G();
    // Failure is the default, so each early return below reports it unless a branch has set
    // something else.
    outcome = kFailed;
    if (HIWORD(static_cast<DWORD>(lParam)) == kStatusStart) {
        // Refuses a start while an unpacking is under way or after an error, without touching the
        // progress made so far.
        if (g.unpackStatus != 0 || g.errorState != 0) return;
        g.unpackStatus = 15;
        g.clientWaitStart = GetTickCount();
    }
    if (!g.download) g.download = new DownloadState;
    std::string archive = Staged("REFRESHR.DAT");
    // Each pass opens the archive anew and finds its place through entryIndex, so no file position
    // has to survive between passes.
    if (g.download->OpenDataForRead(archive.c_str()) != 0) {
        g.unpackStatus = 0;
        return;
    }
    std::FILE* f = g.download->DataFile();
    if (g.unpackStatus == 15) {
        g.unpackStart = GetTickCount();
        // The time the download took is the yardstick for ProgressTimerProc.
        g.downloadDuration = g.unpackStart - g.downloadStart;
        SetTimer(g.mainWindow, kUnpackTimer, 2000, ProgressTimerProc);
        long size = dos_filelength(archive.c_str());
        uint8_t header[2];
        // An archive must hold at least two bytes and begin with two zero bytes; anything else is
        // refused before a single entry is unpacked.
        if (size < 2 || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(header, 1, 2, f) != 2 ||
            header[0] != 0 || header[1] != 0) {
            g.unpackStatus = 0;
            return;
        }
        g.archiveSize = static_cast<uint32_t>(size);
        g.unpackStatus = 2;
        g.entryIndex = 0;
        g.patchFile[0] = 0;
        outcome = kAgain;
        return;
    }
    if (g.unpackStatus != 2) {
        g.unpackStatus = 0;
        return;
    }
    // The client's files are replaced only once its window is gone.
    if (FindClientWindow()) {
        // Returns kAgain for up to 10 seconds after the start instead of blocking. If the window
        // is still there after that, the step fails.
        if (GetTickCount() - g.clientWaitStart < kClientGoneMs) {
            outcome = kAgain;
            return;
        }
        g.unpackStatus = 0;
        return;
    }
    ArchiveEntry e;
    // One entry per call, with its index kept in the shared state. A failure stops here and does
    // not undo entries unpacked in earlier passes.
    ArchiveResult r =
        UnpackArchiveEntry(f, g.archiveSize, g.entryIndex, g.programDir, g.stagingDir, e);
    if (r == ArchiveResult::kEnd) {
        outcome = kDone;
        g.unpackStatus = 0;
        GoToUpgradeStep(114);
        return;
    }
    if (r != ArchiveResult::kOk) {
        g.unpackStatus = 0;
        return;
    }
    char upper[12];
    std::strcpy(upper, e.name);
    for (char* c = upper; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    size_t n = std::strlen(upper);
    // Only the first name ending in .RTP is kept as the patch file; later ones are ignored. The
    // length test keeps the pointer from going in front of the buffer.
    if (n >= 4 && std::strcmp(upper + n - 4, ".RTP") == 0 && !g.patchFile[0])
        std::strcpy(g.patchFile, upper);
    ++g.entryIndex;
    outcome = kAgain;
}

void RunPatcher(LPARAM lParam, int16_t& outcome) {
    UpgradeState& g = G();
    if (HIWORD(static_cast<DWORD>(lParam)) == kStatusStart) {
        // A second start, or one after an error, ends as done without launching anything.
        if (g.patchStatus != 0 || g.errorState != 0) {
            outcome = kDone;
            return;
        }
        g.patchStatus = 15;
    }
    outcome = kAgain;
    if (g.patchStatus == 15) {
        // A result left from before (or one that cannot be removed) is never read as this run's.
        std::string ret = Staged("patch.ret");
        // A leftover that lies outside the program directory is not deleted, and one that stays in
        // place for either reason fails the step.
        bool stale = Exists(ret) && (!Inside(ret) || dos_remove(ret.c_str()) != 0);
        g.patchPid = g.patchGroup = 0;
        if (stale) {
            outcome = kFailed;
        } else if (!g.patchFile[0]) {
            // An archive without a .RTP file has nothing to patch, so the step is done at once.
            g.patchStatus = 0;
            outcome = kDone;
        } else {
            // Programs are named relative to the program directory, where WinExec looks for
            // them, so no blank in its path can split a command line.
            std::string prog = std::string(g.programDir) + "\\patch.exe";
            std::string applier = prog;
            const char* applierName = "patch.exe";
            if (Exists(Staged("patch.exe"))) {
                // Copied through a temporary file, so a failed copy leaves the old applier.
                std::string temp = std::string(g.programDir) + "\\~PATCH.TMP";
                std::FILE* in = dos_fopen(Staged("patch.exe").c_str(), "rb");
                // The temporary file is opened only when the source could be read and both targets
                // lie inside the program directory.
                std::FILE* out = in && Inside(temp) && Inside(prog) ? dos_fopen(temp.c_str(), "wb")
                                                                     : nullptr;
                bool ok = in && out;
                char buf[8192];
                while (ok) {
                    size_t k = std::fread(buf, 1, sizeof buf, in);
                    if (k == 0) break;
                    ok = std::fwrite(buf, 1, k, out) == k;
                }
                // fread returns 0 at the end of the file and on an error alike, so ferror decides
                // which it was. The data is committed to disk before the replace makes it the live
                // program.
                ok = ok && std::ferror(in) == 0 && dos_commit(out) == 0;
                // fclose stands first in the expression so that the file is closed even when ok is
                // already false.
                if (out) ok = std::fclose(out) == 0 && ok;
                if (in) std::fclose(in);
                // The executable mark is set on the temporary file, so the program that takes the
                // final name already has it.
                ok = ok && dos_setexec(temp.c_str(), 1) == 0 &&
                     dos_replace(temp.c_str(), prog.c_str()) == 0;
                if (!ok) {
                    dos_remove(temp.c_str());
                    // When the copy fails, the staged program is run from where it is; path and
                    // command name must change together.
                    applier = Staged("patch.exe");
                    applierName = "UPGRADE\\patch.exe";
                }
            }
            std::string runwait = std::string(g.programDir) + "\\RUNWAIT.exe";
            // All three files are checked before anything is launched, even though only one of the
            // two routes below uses RUNWAIT.
            if (!Exists(runwait) || !Exists(Staged(g.patchFile)) || !Exists(applier)) {
                outcome = kFailed;
            } else {
                char cmd[600];
                UINT r = 0;
                g.patchStart = GetTickCount();
                // With the PIF present the patch runs through RUNWAIT and patchPid stays 0, which
                // later makes the polling read patch.ret. The command has the form RUNWAIT.pif
                // UPGRADE\NAME.RTP.
                if (Exists(std::string(g.programDir) + "\\RUNWAIT.pif")) {
                    std::snprintf(cmd, sizeof cmd, "%s %s\\%s", "RUNWAIT.pif", "UPGRADE",
                                  g.patchFile);
                    r = WinExec(cmd, SW_HIDE);
                    g.patchGroup = r >= 32 ? Win16ExecPid(r) : 0;
                }
                // r begins at 0, so this route serves both a missing PIF and a failed launch
                // through it.
                if (r < 32) {
                    std::snprintf(cmd, sizeof cmd, "%s %s\\%s", applierName, "UPGRADE",
                                  g.patchFile);
                    r = WinExec(cmd, SW_SHOWMINIMIZED);
                    // Started directly: its exit status is the result.
                    g.patchPid = g.patchGroup = r >= 32 ? Win16ExecPid(r) : 0;
                    // Without a process id the exit status could not be fetched later, so this
                    // counts as a failure although the program started.
                    if (r >= 32 && g.patchPid == 0) outcome = kFailed;
                }
                if (r < 32) outcome = kFailed;
            }
        }
    } else if (g.patchStatus == 0) {
        outcome = kDone;
    } else {
        int code = 0;
        int got;
        if (g.patchPid) {
            int status = 0;
            got = Win16ChildExited(g.patchPid, &status) ? 1 : 0;
            // The status as the host's wait gives it: a normal exit keeps its code in bits 8-15.
            if (got) code = (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
        } else {
            got = ReadPatchResult(code);
        }
        // The setting is in seconds: the default of 300 gives 300000 ms.
        DWORD limit = IniInt("PatchTimeout", 300) * 1000;
        if (got == 1) {
            outcome = code == 0 ? kDone : kFailed;
        } else if (GetTickCount() - g.patchStart > limit) {
            // No result, or an incomplete one, in time: the patch run and whatever it started
            // end before the failure is reported, so nothing changes the files after it.
            if (g.patchGroup) Win16EndProgram(g.patchGroup, kPatchGraceMs);
            g.patchGroup = 0;
            outcome = kFailed;
        } else {
            // One timer serves all polls. If none could be created nothing would wake the step, so
            // kAgain keeps it going instead of kPending.
            if (!g.patchTimer)
                g.patchTimer = SetTimer(0, 1, IniInt("PatchPoll", 5000), PatchPollTimerProc);
            outcome = g.patchTimer ? kPending : kAgain;
        }
    }
    if (outcome == kPending || outcome == kAgain) {
        // State 2 sends the next pass to the polling branch, whether this one launched the program
        // or merely found no result yet.
        g.patchStatus = 2;
        if (outcome == kAgain) StopPatchTimer();
    } else {
        g.patchStatus = 0;
        StopPatchTimer();
    }
    if (outcome == kDone) SetProgressText(kProgressPercent, "100% done");
}

int ClearDirectory(const char* directory, const char* const* spare) {
    size_t n = directory ? std::strlen(directory) : 0;
    if (n == 0 || directory[n - 1] == '\\' || directory[n - 1] == ':') return -1;
    if (!Inside(directory)) return -1;
    std::string pattern = std::string(directory) + "\\*.*";
    find_t f{};
    // The attribute mask adds read-only files to the search; subdirectories are skipped in the
    // loop.
    for (unsigned r = _dos_findfirst(pattern.c_str(), _A_NORMAL | _A_RDONLY, &f); r == 0;
         r = _dos_findnext(&f)) {
        if (f.attrib & _A_SUBDIR) continue;
        bool keep = false;
        for (const char* const* s = spare; s && *s; ++s)
            if (lstrcmpi(*s, f.name) == 0) keep = true;
        std::string file = std::string(directory) + "\\" + f.name;
        // Each file is checked again on its own, as the directory being inside does not prove it
        // for an entry that is a link. A failed delete is ignored, so 0 means the sweep ran, not
        // that the directory is empty.
        if (!keep && Inside(file)) dos_remove(file.c_str());
    }
    _dos_findclose(&f);
    return 0;
}

int RestartClient() {
    UpgradeState& g = G();
    // The client is started or re-enabled once; later calls return success without doing anything.
    if (g.clientRestarted) return 0;
    g.circuitState = g.connection = 0;
    // A client that still runs (the upgrade ended before it was asked to quit) keeps running.
    if (HWND client = FindClientWindow()) {
        EnableWindow(client, TRUE);
        g.clientRestarted = true;
        return 0;
    }
    // The switch tells the client how the run ended: /UF after an error, /UC otherwise.
    if (WinExec(g.errorState != 0 ? "VL1.EXE /UF" : "VL1.EXE /UC", SW_SHOWNORMAL) <= 32) {
        g.handOverFailed = true;
        MessageBox(0, "Unable to Re-start application", "Veltrin Upgrade", MB_OK);
        return -1;
    }
    g.clientRestarted = true;
    return 0;
}

int StartUpgraderUpdate() {
    UpgradeState& g = G();
    if (g.swapperStarted) return 0;
    // Depends on ClearDirectory having spared SWAPPER.EXE. A failed start still returns 0 and
    // shows only in handOverFailed.
    if (WinExec("UPGRADE\\SWAPPER.EXE", SW_SHOWNORMAL) > 32)
        g.swapperStarted = true;
    else
        g.handOverFailed = true; // no box, but the run failed
    return 0;
}

void FinishUpgrade(LPARAM, int16_t& outcome) {
    UpgradeState& g = G();
    // The timer and the dialog go first and on each pass, so no progress text is written while the
    // connection shuts down.
    StopUnpackTimer();
    if (g.progressDialog) {
        DestroyWindow(g.progressDialog);
        g.progressDialog = 0;
    }
    g.dialogProcLive = false;
    // Destroying windows and showing a message box can bring messages back into this function; the
    // nested call leaves the work to the outer one.
    if (g.finishDepth != 0) {
        outcome = kDone;
        return;
    }
    ++g.finishDepth;
    outcome = kDone;
    // Each pass does the first stage that is not finished yet, in a fixed order: ABANDON, circuit
    // close, log-off, cleanup. A stage that starts an operation returns kPending, and its
    // completion leads back here.
    if (g.downloadStarted && !g.downloadComplete && !g.downloadAbandoned) {
        if (!g.abandonCb && g.circuit && g.circuitState == 1) {
            delete g.request;
            g.request = new ServerMessage(2);
            g.request->SetType(kMsgAbandon);
            WriteRequest(g.request, g.abandonCb);
            outcome = kPending;
        } else if (g.abandonCb && !WriteNotified(g.abandonCb)) {
            // Closing now would cancel the ABANDON write: its completion (or the watchdog)
            // moves the finish on.
            outcome = kPending;
        } else {
            // Reached when the write has completed or when no open circuit exists to send it on.
            // The mark keeps the next pass from entering this stage again.
            g.downloadAbandoned = true;
            outcome = kAgain;
        }
    } else if (g.circuitState == 1 && g.circuit) {
        outcome = kPending;
        g.circuitState = 2;
        ArmCallback(g.closeCb);
        g.circuit->Close(g.closeCb);
    } else if (g.circuitState == 2) {
        outcome = kPending; // the close completes
    } else if ((g.circuitState = 0, delete g.circuit, g.circuit = nullptr, g.connection == 1) &&
               UpgradeCss()) {
        // The condition above has already dropped the circuit, which is neither open nor closing
        // by now, before the session it ran on is ended.
        outcome = kPending;
        g.connection = 2;
        ArmComm();
        UpgradeCss()->SetHangup(g.errorState != 0 ? 1 : 0);
        UpgradeCss()->Disconnect();
    } else if (g.connection == 2) {
        outcome = kPending; // the log-off completes
    } else {
        g.connection = 0;
        // By now the circuit is gone, so nothing can notify this callback any more.
        DropWriteCallback(g.abandonCb);
        if (!g.download) {
            // Step 107 deleted its state after a failure: its files stay for a later run to
            // resume, unless the main window was closed, which gives the download up.
            g.download = new DownloadState;
            if (g.closedMidDownload && g.stagingDir[0])
                g.download->OpenDownloadState(Staged("REFRESHR.DAT").c_str());
        }
        if (g.downloadStarted && !g.downloadComplete) g.download->ResetDownloadState();
        outcome = kDone;
        if (g.errorState != 0) {
            MessageBox(g.mainWindow, "Error Updating Software", "RURAZIV", MB_ICONEXCLAMATION);
        } else if (g.stagingDir[0]) {
            // SWAPPER and the new upgrade program it puts in place stay for the hand-over.
            static const char* const spare[] = {"SWAPPER.EXE", "REFRESH.EXE", nullptr};
            // Runs only after a successful upgrade; after an error the staged files are left where
            // they are.
            ClearDirectory(g.stagingDir, spare);
        }
        int16_t freed = 0;
        FreeUpgradeObjects(freed);
        if (g.mainWindow) {
            HWND w = g.mainWindow;
            // Cleared before the window is destroyed, so code run by its destroy messages no
            // longer finds a main window to use.
            g.mainWindow = 0;
            DestroyWindow(w);
        }
        if (g.programDir[0]) {
            // The client comes first in both outcomes. The upgrade program itself is replaced only
            // after a run without an error.
            RestartClient();
            if (g.errorState == 0) StartUpgraderUpdate();
        }
    }
    --g.finishDepth;
}
