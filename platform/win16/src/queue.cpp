// The message queue of one process: posted messages, the quit request and retrieval.
#include <deque>
#include <map>
#include <string>

#include "desktop.h"
#include "loopinternal.h"
#include "text.h"
#include "win16/kernel.h"
#include "win16/loop.h"
#include "win16/user.h"
#include "windowtable.h"

namespace win16 {
namespace {

struct Queue {
    std::deque<MSG> posted;
    size_t capacity = 512;
    bool quit = false;
    int quitCode = 0;
    std::map<std::string, UINT> registered;
    UINT nextRegistered = 0xC000;
};

Queue& Q() {
    static Queue q;
    return q;
}

} // namespace

bool QueueAppend(const MSG& msg) {
    Queue& q = Q();
    if (q.posted.size() >= q.capacity) return false;
    q.posted.push_back(msg);
    return true;
}

} // namespace win16

using win16::MsgFilter;
using win16::Q;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MSG m{hwnd, msg, wParam, lParam, GetTickCount(), {}};
    if (hwnd == 0) return win16::QueueAppend(m) ? TRUE : FALSE;
    return win16::Windows().Post(m) ? TRUE : FALSE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    auto& q = Q();
    MsgFilter f{hwnd, first, last};
    win16::PollWatches(0);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!f.Matches(it->hwnd, it->message)) continue;
        if (msg) *msg = *it;
        if (remove & PM_REMOVE) q.posted.erase(it);
        return TRUE;
    }
    if (q.quit && f.Range(WM_QUIT)) {
        if (msg) *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
        if (remove & PM_REMOVE) q.quit = false;
        return TRUE;
    }
    return win16::TakeDueTimer(f, msg, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    MSG m{};
    while (!PeekMessage(&m, hwnd, first, last, PM_REMOVE))
        Win16Wait(WAIT_FOREVER);
    if (msg) *msg = m;
    return m.message == WM_QUIT ? FALSE : TRUE;
}

LONG DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && win16::RunTimerProc(*msg)) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

void PostQuitMessage(int exitCode) {
    Q().quit = true;
    Q().quitCode = exitCode;
}

void WaitMessage() {
    Win16Wait(WAIT_FOREVER);
}

bool Win16MessageReady() {
    auto& q = Q();
    return !q.posted.empty() || q.quit || win16::TakeDueTimer(MsgFilter{}, nullptr, false);
}

UINT RegisterWindowMessage(LPCSTR name) {
    if (!name || !*name) return 0;
    if (UINT shared = win16::DesktopRegisterMessage(name)) return shared;
    auto& q = Q();
    std::string key = win16::ToLower(name);
    auto it = q.registered.find(key);
    if (it != q.registered.end()) return it->second;
    if (q.nextRegistered == 0xFFFF) return 0;
    return q.registered[key] = q.nextRegistered++;
}
