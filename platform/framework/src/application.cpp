/*
 * Runs an application's message loop and the chores that go with it. The pump calls back into
 * cApplication: urgent chores before a message, ordinary and then idle chores when the queue is
 * empty, and IdleWait for how long it may block. Chores are held by plain pointers that the
 * application does not own. Applications can nest: g_current names the innermost one, and
 * exceptions caught by the loop are routed to it.
 */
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
    // The handler below looks up Current() when an exception arrives instead of capturing this, so
    // it keeps working after a nested application has ended.
    g_current = this;
    // Exceptions the loop catches go to the current application.
    Win16SetExceptionHandler([](std::exception_ptr e) {
        if (cApplication* app = Current()) {
            app->HandleException(e);
        } else {
            OutputDebugString(
                ("unhandled exception: " + Win16DescribeException(e) + "\r\n").c_str());
        }
    });
}

cApplication::~cApplication() {
    if (g_current == this) g_current = previous_;
    // The handler stays installed while an outer application remains, since the same lambda then
    // serves that one.
    if (!g_current) Win16SetExceptionHandler(nullptr);
}

cApplication* cApplication::Current() {
    return g_current;
}

void cApplication::AddChore(cChore* chore) {
    // Null and repeated chores are ignored, so a chore is listed at most once.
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

void cApplication::HandleException(std::exception_ptr e) {
    // Rethrowing recovers the exception's real type: xGeneral and its descendants reach
    // OnException by reference with their own Type().
    try {
        std::rethrow_exception(e);
    } catch (const xGeneral& x) {
        OnException(x);
    } catch (...) {
        // Any other exception reaches the handler as a general one with its text.
        OnException(xGeneral(Win16DescribeException(std::current_exception())));
    }
}

namespace {
// Runs a chore inside the loop's error boundary.
void RunGuarded(cChore* c) {
    try {
        c->Run();
    } catch (...) {
        Win16ReportException(std::current_exception());
    }
}
} // namespace

void cApplication::RunOneShots(cChore::Kind kind) {
    if (chores_.empty()) return;
    // Chores may add or remove chores while they run, which would invalidate iterators into
    // chores_, so the pass works on a copy. One added meanwhile waits for the next pass.
    std::vector<cChore*> due;
    for (cChore* c : chores_)
        if (c->GetKind() == kind) due.push_back(c);
    for (cChore* c : due) {
        if (!HasChore(c)) continue; // removed by an earlier one
        // Unlisted before it runs, so that Run may add the chore again or delete it; c is not
        // touched afterwards.
        RemoveChore(c);
        RunGuarded(c);
    }
}

bool cApplication::RunIdle() {
    RunOneShots(cChore::kOrdinary);
    std::vector<cChore*> idle;
    for (cChore* c : chores_)
        if (c->GetKind() == cChore::kIdle) idle.push_back(c);
    for (cChore* c : idle) {
        if (!HasChore(c)) continue;
        RunGuarded(c);
        if (Win16MessageReady()) break; // messages come before further idle work
    }
    return true;
}

DWORD cApplication::IdleWait() const {
    // A waiting one-shot chore forbids blocking; otherwise the shortest wait wins. Idle chores
    // asking for 500 and 200 give 200, and an empty list gives WAIT_FOREVER.
    DWORD wait = WAIT_FOREVER;
    for (cChore* c : chores_) {
        if (c->GetKind() == cChore::kOrdinary || c->GetKind() == cChore::kUrgent) return 0;
        // The cast is unchecked: a chore whose kind is neither ordinary nor urgent must derive
        // from cIdleChore.
        DWORD w = static_cast<cIdleChore*>(c)->IdleWait();
        if (w < wait) wait = w;
    }
    return wait;
}

// The main loop's policy for the platform's pump: urgent chores before each message, idle
// chores when the queue is empty, blocking no longer than they allow.
class cApplication::Pump : public Win16Pump {
public:
    explicit Pump(cApplication& app) : app_(app) {}

protected:
    void BeforeMessage() override { app_.RunOneShots(cChore::kUrgent); }
    bool OnQuit(const MSG& m) override {
        app_.quit_ = true;
        app_.exitCode_ = static_cast<int16_t>(m.wParam);
        return true;
    }
    void Idle() override { app_.RunIdle(); }
    DWORD IdleWait() override { return app_.IdleWait(); }

private:
    cApplication& app_;
};

bool cApplication::Step() {
    Pump pump(*this);
    return pump.Step();
}

int cApplication::Run() {
    // Cleared so that the loop can be run again after an earlier quit.
    quit_ = false;
    Pump pump(*this);
    pump.Run();
    return exitCode_;
}
