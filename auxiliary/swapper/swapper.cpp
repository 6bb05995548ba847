// SWAPPER.EXE: puts the upgrade program that an update left in UPGRADE in place of the one in
// the program directory. The new file is copied to a temporary file beside the target, every
// write checked and the data committed to the disk, given the old file's mode and renamed over
// it, so the old REFRESH.EXE stays whole whatever fails. A target that is read-only or still
// running is retried, with a pause between attempts, 101 times before the error box.
#include <cstdio>
#include <string>

#include "progdir.h"
#include "win16/dos.h"
#include "win16/dosext.h"
#include "win16/filereplace.h"
#include "win16/gdi.h"
#include "win16/kernel.h"
#include "win16/msgbox.h"
#include "win16/program.h"
#include "win16/user.h"

namespace {

constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002;
constexpr WPARAM kAttempt = 1;
constexpr UINT kPauseTimer = 1;
constexpr UINT kPauseMs = 100;
constexpr int16_t kLastAttempt = 100;
constexpr size_t kBufferSize = 8192;

enum Copy { kCopied = 0, kNoSource = 1, kNoTarget = 2, kShortWrite = 3 };
enum Replace { kDone = 0, kLocked = 1, kFailed = -1 };

struct State {
    std::string ownDir;
    std::string upgradeDir;
    int16_t attempts = 0;
    char buffer[kBufferSize];
} g;

std::string Source() {
    return aux::Join(g.upgradeDir, "REFRESH.EXE");
}
std::string Target() {
    return aux::Join(g.ownDir, "REFRESH.EXE");
}
std::string Temporary() {
    return aux::Join(g.ownDir, "~REFRESH.TMP");
}

void InitPaths(HINSTANCE inst) {
    g.ownDir = aux::ProgramDirectory(inst);
    g.upgradeDir = aux::Join(g.ownDir, "UPGRADE");
    aux::EnterDirectory(g.ownDir); // a failure here is ignored
}

Copy CopyFileBinary(const std::string& source, const std::string& target) {
    std::FILE* in = dos_fopen(source.c_str(), "rb");
    if (!in) return kNoSource;
    dos_remove(target.c_str());
    std::FILE* out = dos_fopen(target.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return kNoTarget;
    }
    Copy result = kCopied;
    for (;;) {
        size_t n = std::fread(g.buffer, 1, sizeof g.buffer, in);
        if (n == 0) {
            if (std::ferror(in)) result = kNoSource;
            break;
        }
        if (std::fwrite(g.buffer, 1, n, out) != n) {
            result = kShortWrite;
            break;
        }
    }
    if (result == kCopied && dos_commit(out) != 0) result = kShortWrite;
    if (std::fclose(out) != 0 && result == kCopied) result = kShortWrite;
    std::fclose(in);
    return result;
}

// True while the target cannot be replaced yet: read-only, or open for running.
bool TargetLocked(const std::string& target) {
    unsigned attrib = 0;
    if (_dos_getfileattr(target.c_str(), &attrib) != 0) return false; // no old file
    if (attrib & _A_RDONLY) return true;
    std::FILE* f = dos_fopen(target.c_str(), "r+b");
    if (!f) return true;
    std::fclose(f);
    return false;
}

Replace ReplaceUpgrader() {
    std::string source = Source(), target = Target(), temp = Temporary();
    if (dos_access(source.c_str(), 0) != 0) return kDone;
    if (TargetLocked(target)) return kLocked;
    Copy copied = CopyFileBinary(source, temp);
    if (copied == kNoTarget) return kLocked;
    bool hadTarget = dos_access(target.c_str(), 0) == 0;
    if (copied != kCopied ||
        dos_copymode(hadTarget ? target.c_str() : source.c_str(), temp.c_str()) != 0 ||
        dos_replace(temp.c_str(), target.c_str()) != 0) {
        dos_remove(temp.c_str());
        return kFailed;
    }
    _dos_setfileattr(source.c_str(), _A_NORMAL);
    dos_remove(source.c_str()); // a failure here is ignored
    return kDone;
}

void ErrorBox(HWND hwnd) {
    MessageBox(0, "Error copying upgrade module", "UPGRADE", MB_OK);
    DestroyWindow(hwnd);
}

void Attempt(HWND hwnd) {
    switch (ReplaceUpgrader()) {
    case kDone:
        DestroyWindow(hwnd);
        break;
    case kLocked:
        if (++g.attempts <= kLastAttempt && SetTimer(hwnd, kPauseTimer, kPauseMs, nullptr)) break;
        g.attempts = kLastAttempt + 1;
        ErrorBox(hwnd);
        break;
    case kFailed:
        g.attempts = kLastAttempt + 1;
        ErrorBox(hwnd);
        break;
    }
}

LRESULT SwapperWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (wParam == kAttempt) {
            Attempt(hwnd);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == kPauseTimer) {
            KillTimer(hwnd, kPauseTimer);
            PostMessage(hwnd, WM_COMMAND, kAttempt, 0);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

} // namespace

int WinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR, int) {
    InitPaths(inst);
    if (prevInst) return -1;
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = SwapperWndProc;
    wc.hInstance = inst;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "SWAPPER";
    RegisterClass(&wc);
    HWND hwnd = CreateWindow("SWAPPER", "Veltrin Upgrade Upgrade", WS_OVERLAPPEDWINDOW, 50, 100,
                             600, 400, 0, 0, inst, nullptr);
    if (!hwnd) return -1;
    PostMessage(hwnd, WM_COMMAND, kAttempt, 0);
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}
