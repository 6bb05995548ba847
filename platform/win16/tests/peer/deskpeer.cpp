// DESKPEER.EXE: the other process of the desktop tests. Its command tail names what it does:
//   serve TITLE           a window of the global class "PeerClass" (class words 0x1234 and
//                         its handle) that echoes posts and answers sends, until destroyed
//   ping TITLE OTHER N    a window TITLE that sends N messages to the window OTHER while
//                         answering OTHER's own, then waits until OTHER is done too
//   mute TITLE            a window TITLE whose process never looks at its queue
//   args OUT              writes its command tail, show command and current directory to OUT
//   disable TITLE         disables the window TITLE, then waits to be killed
//   post CLASS MSG        posts message number MSG to the top-level window of class CLASS
//   status OUT            writes whether it joined the desktop, its previous instance and the
//                         number of the registered message "PeerMsg"
//   exec OUT COMMAND      writes what WinExec answers for COMMAND (the rest of the tail)
//   profiles OUT          writes whether it joined the desktop, [SLIP] COM of SOCKET.INI by its
//                         bare name and by the Windows directory's path, and whether WIN.INI
//                         took a key
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/program.h"
#include "win16/user.h"

namespace {

constexpr UINT kEcho = WM_USER + 1; // posted: post kEchoed back to window wParam
constexpr UINT kEchoed = WM_USER + 2;
constexpr UINT kAdd = WM_USER + 3;  // sent: answers wParam + lParam
constexpr UINT kDone = WM_USER + 4; // posted: the other side has finished

bool g_otherDone = false;

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kEcho:
        PostMessage(static_cast<HWND>(wParam), kEchoed, hwnd, lParam + 1);
        return 0;
    case kAdd:
        return static_cast<LRESULT>(wParam) + lParam;
    case kDone:
        g_otherDone = true;
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

HWND MakeWindow(const char* title, HINSTANCE inst) {
    WNDCLASS wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = PeerProc;
    wc.cbClsExtra = 4;
    wc.hInstance = inst;
    wc.lpszClassName = "PeerClass";
    RegisterClass(&wc);
    HWND h = CreateWindow("PeerClass", title, 0, 0, 0, 10, 10, 0, 0, inst, nullptr);
    SetClassWord(h, 0, 0x1234);
    SetClassWord(h, 2, h);
    return h;
}

void Pump(bool* until, DWORD ms) {
    DWORD start = GetTickCount();
    MSG m;
    while (!*until && GetTickCount() - start < ms) {
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&m);
        if (!*until) Win16Wait(50);
    }
}

void Write(const std::string& path, const std::string& text) {
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

std::vector<std::string> Words(const char* s) {
    std::vector<std::string> out;
    std::string w;
    for (const char* p = s;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    return out;
}

} // namespace

int WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int cmdShow) {
    std::vector<std::string> w = Words(cmdLine);
    if (w.empty()) return 2;
    if (w[0] == "serve" && w.size() >= 2) {
        MakeWindow(w[1].c_str(), inst);
        MSG m;
        while (GetMessage(&m, 0, 0, 0))
            DispatchMessage(&m);
        return 0;
    }
    if (w[0] == "mute" && w.size() >= 2) {
        MakeWindow(w[1].c_str(), inst);
        ::sleep(60);
        return 0;
    }
    if (w[0] == "ping" && w.size() >= 4) {
        HWND me = MakeWindow(w[1].c_str(), inst);
        HWND other = 0;
        for (int i = 0; i < 400 && !(other = FindWindow(nullptr, w[2].c_str())); ++i)
            Win16Wait(25);
        if (!other) return 3;
        long n = std::atol(w[3].c_str());
        long wrong = 0;
        for (long i = 0; i < n; ++i)
            if (SendMessage(other, kAdd, static_cast<WPARAM>(i), i * 3) !=
                static_cast<LRESULT>(static_cast<WPARAM>(i)) + i * 3)
                ++wrong;
        PostMessage(other, kDone, 0, 0);
        Pump(&g_otherDone, 60000);
        std::printf("%s: %ld wrong, other %s\n", w[1].c_str(), wrong,
                    g_otherDone ? "done" : "silent");
        DestroyWindow(me);
        return wrong == 0 && g_otherDone ? 0 : 1;
    }
    if (w[0] == "args" && w.size() >= 2) {
        char cwd[512] = "";
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        Write(w[1], std::string(cmdLine) + "|" + std::to_string(cmdShow) + "|" + cwd);
        return 0;
    }
    if (w[0] == "disable" && w.size() >= 2) {
        HWND h = FindWindow(nullptr, w[1].c_str());
        if (!h) return 3;
        EnableWindow(h, FALSE);
        ::sleep(60);
        return 0;
    }
    if (w[0] == "post" && w.size() >= 3) {
        HWND h = FindWindow(w[1].c_str(), nullptr);
        if (!h) return 3;
        return PostMessage(h, static_cast<UINT>(std::atol(w[2].c_str())), 0, 0) ? 0 : 1;
    }
    if (w[0] == "status" && w.size() >= 2) {
        LPCSTR error = Win16DesktopError();
        Write(w[1], std::string(error ? "refused: " + std::string(error) : "joined") + "|" +
                        (prev ? "previous" : "first") + "|" +
                        std::to_string(RegisterWindowMessage("PeerMsg")));
        return 0;
    }
    if (w[0] == "exec" && w.size() >= 3) {
        std::string tail = cmdLine;
        tail = tail.substr(tail.find(w[1]) + w[1].size() + 1);
        Write(w[1], std::to_string(WinExec(tail.c_str(), SW_HIDE)));
        return 0;
    }
    if (w[0] == "profiles" && w.size() >= 2) {
        LPCSTR error = Win16DesktopError();
        char dir[144] = "";
        GetWindowsDirectory(dir, sizeof dir);
        std::string full = std::string(dir) + "\\SOCKET.INI";
        Write(w[1], std::string(error ? "refused: " + std::string(error) : "joined") + "|" +
                        std::to_string(static_cast<int16_t>(
                            GetPrivateProfileInt("SLIP", "COM", -1, "SOCKET.INI"))) +
                        "|" +
                        std::to_string(static_cast<int16_t>(
                            GetPrivateProfileInt("SLIP", "COM", -1, full.c_str()))) +
                        "|" + (WriteProfileString("Peer", "Key", "1") ? "written" : "unwritten"));
        return 0;
    }
    return 2;
}
