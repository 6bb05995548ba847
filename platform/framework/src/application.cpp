#include "framework/application.h"

#include <algorithm>

#include "win16/kernel.h"
#include "win16/loop.h"

DEFINE_CLASS_IDENTITY(cApplication, cObject)

namespace {
cApplication* g_current = nullptr;
}

cApplication::cApplication(const char* name, HINSTANCE instance, const char* commandLine)
    : name_(name ? name : ""), instance_(instance), commandLine_(commandLine ? commandLine : ""),
      previous_(g_current) {
    g_current = this;
}

cApplication::~cApplication() {
    if (g_current == this) g_current = previous_;
}

cApplication* cApplication::Current() {
    return g_current;
}

void cApplication::AddChore(cChore* chore) {
    if (chore && !HasChore(chore)) chores_.push_back(chore);
}

void cApplication::RemoveChore(cChore* chore) {
    chores_.erase(std::remove(chores_.begin(), chores_.end(), chore), chores_.end());
}

bool cApplication::HasChore(const cChore* chore) const {
    return std::find(chores_.begin(), chores_.end(), chore) != chores_.end();
}

void cApplication::OnException(const xGeneral& e) {
    OutputDebugString("unhandled exception: ");
    OutputDebugString(e.What());
    OutputDebugString("\r\n");
}

void cApplication::RunOneShots(cChore::Kind kind) {
    std::vector<cChore*> due;
    for (cChore* c : chores_)
        if (c->GetKind() == kind) due.push_back(c);
    for (cChore* c : due) {
        if (!HasChore(c)) continue; // removed by an earlier one
        RemoveChore(c);
        try {
            c->Run();
        } catch (const xGeneral& e) {
            OnException(e);
        }
    }
}

bool cApplication::RunIdle() {
    RunOneShots(cChore::kOrdinary);
    std::vector<cChore*> idle;
    for (cChore* c : chores_)
        if (c->GetKind() == cChore::kIdle) idle.push_back(c);
    for (cChore* c : idle) {
        if (!HasChore(c)) continue;
        try {
            c->Run();
        } catch (const xGeneral& e) {
            OnException(e);
        }
        if (Win16MessageReady()) break; // messages come before further idle work
    }
    return true;
}

DWORD cApplication::IdleWait() const {
    DWORD wait = WAIT_FOREVER;
    for (cChore* c : chores_) {
        if (c->GetKind() == cChore::kOrdinary || c->GetKind() == cChore::kUrgent) return 0;
        DWORD w = static_cast<cIdleChore*>(c)->IdleWait();
        if (w < wait) wait = w;
    }
    return wait;
}

bool cApplication::Step() {
    RunOneShots(cChore::kUrgent);
    MSG m{};
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            quit_ = true;
            exitCode_ = static_cast<int16_t>(m.wParam);
            return false;
        }
        TranslateMessage(&m);
        try {
            DispatchMessage(&m);
        } catch (const xGeneral& e) {
            OnException(e);
        }
        return true;
    }
    RunIdle();
    return true;
}

int cApplication::Run() {
    quit_ = false;
    for (;;) {
        if (!Step()) return exitCode_;
        if (Win16MessageReady()) continue;
        DWORD wait = IdleWait();
        if (wait != 0) Win16Wait(wait);
    }
}
