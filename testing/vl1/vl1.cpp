// VL1.EXE, the sample client: loads the core library, fills its registry in the required order,
// owns the main window and dispatches the libraries' messages. Words of the command tail that
// begin with "--" are a script for tests and the demo:
//   --registry      print the registry entries
//   --version       print the client version
//   --chore         add a chore that yields, naps 0.3 s, then sleeps on a notification slot
//                   until the client posts its completion
//   --nap N         add a chore that naps N tenths of a second once
//   --notify        post 0x0601 for a slot filled with a printing notifier
//   --log N         enable log category N (vl1.log in the program directory)
//   --slots         reserve every notification slot and one more (the slot set's error box)
//   --exit MS       quit MS milliseconds after start
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/module/dynamicdll.h"
#include "core/module/registry.h"
#include "core/sched/brngeneral.h"
#include "core/sched/chore.h"
#include "core/sched/commsched.h"
#include "core/sched/notifier.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "framework/strings.h"
#include "win16/kernel.h"
#include "win16/module.h"
#include "win16/user.h"

namespace {

constexpr UINT kWatcherRun = 0x23ED;
constexpr UINT kExitTimer = 1;

// Registers the main window with a running watcher (request 101) or withdraws it (103), so
// that the scheduled run reaches this client instead of starting another one.
void TellWatcher(HWND mainWindow, WPARAM request) {
    if (HWND watcher = FindWindow("BrennorDaemonClass", "BrennorDaemonWnd"))
        SendMessage(watcher, RegisterWindowMessage("BrennorDaemonMsg"), request,
                    MAKELPARAM(mainWindow, 0));
}

void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* fmt, ...) {
    std::printf("VL1: ");
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

struct ClientState {
    uint32_t serverTime = 0;
    uint32_t loginValue = 0;
};

class MainWindow : public cFrameWindow {
public:
    MainWindow() : cFrameWindow("Veltrin") {}

protected:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case kBrnMsgWake:
            return OnWake(wParam, lParam);
        case kBrnMsgEvent: {
            yBrnMsg m;
            m.SetMessage(msg);
            m.SetWParam(wParam);
            m.SetLParam(lParam);
            if (yAsynCommScheduler* cs = GetCommScheduler()) cs->Wake(&m);
            return 0;
        }
        case kWatcherRun:
            Say("scheduled run requested");
            return 0;
        case WM_TIMER:
            if (wParam == kExitTimer) {
                Say("exit timer: quitting");
                PostQuitMessage(0);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return cFrameWindow::OnMessage(msg, wParam, lParam);
        }
    }

private:
    // Takes the notifier of the slot, calls it with the message, deletes it.
    LRESULT OnWake(WPARAM slot, LPARAM data) {
        ySlotSet* slots = GetSlotSet();
        if (!slots) return 0;
        yMsgNotifier* n = slots->Take(slot);
        if (!n) return 0;
        yBrnMsg m;
        m.SetMessage(kBrnMsgWake);
        m.SetWParam(slot);
        m.SetLParam(data);
        n->Notify(&m);
        delete n;
        return 0;
    }
};

class Client : public cApplication {
public:
    using cApplication::cApplication;
    // The libraries' failures reach the loop as exceptions: the general one shows its message.
    void OnException(const xGeneral& e) override {
        if (auto* b = dynamic_cast<const xBrnGeneral*>(&e)) {
            Say("exception: message %u", b->MessageId());
            b->Report();
        } else if (dynamic_cast<const xProcNotFound*>(&e)) {
            Say("exception: entry point missing: %s", e.What());
        } else {
            Say("exception: %s", e.What());
        }
    }
};

// Prints what it is told.
class PrintingNotifier : public yMsgNotifier {
public:
    void Notify(yBrnMsg* m) override {
        Say("notifier: message 0x%04X slot %u data %d", m->GetMessage(), m->GetWParam(),
            static_cast<int>(m->GetLParam()));
    }
};

// Yields once, naps 0.3 s, then sleeps on a notification slot whose completion it posts itself.
class DemoChore : public yMsgChore {
public:
    int32_t Run(int32_t data, uint16_t* status) override {
        ++step_;
        switch (step_) {
        case 1:
            Say("chore: step 1, yielding");
            status[0] = CHORE_YIELD;
            break;
        case 2:
            Say("chore: step 2, napping 3 tenths");
            status[0] = CHORE_NAP;
            status[1] = 3;
            break;
        case 3: {
            Say("chore: step 3, sleeping on a notification slot");
            ySlotSet* slots = GetSlotSet();
            slot = slots->Reserve();
            slots->Fill(new yWakeNotifier, slot);
            Message()->SetWParam(slot);
            Message()->SetLParam(1234);
            timeout = 5000;
            sleepStart = GetTickCount();
            Message()->Post(); // the completion
            status[0] = CHORE_SLEEP;
            break;
        }
        default:
            Say("chore: woken with data %d, done", static_cast<int>(data));
            status[0] = CHORE_DONE;
            break;
        }
        return 0;
    }
    int32_t Completed() override {
        Say("chore: completed");
        return 0;
    }

private:
    int step_ = 0;
};

class NapChore : public yMsgChore {
public:
    explicit NapChore(uint16_t tenths) : tenths_(tenths) {}
    int32_t Run(int32_t, uint16_t* status) override {
        if (!napped_) {
            napped_ = true;
            start_ = GetTickCount();
            Say("nap chore: napping %u tenths", tenths_);
            status[0] = CHORE_NAP;
            status[1] = tenths_;
        } else {
            Say("nap chore: back after %u ms", static_cast<unsigned>(GetTickCount() - start_));
            status[0] = CHORE_DONE;
        }
        return 0;
    }

private:
    uint16_t tenths_;
    bool napped_ = false;
    DWORD start_ = 0;
};

// Reserves slots until the set is exhausted; the exception leaves through the scheduler.
class SlotHog : public yMsgChore {
public:
    int32_t Run(int32_t, uint16_t* status) override {
        status[0] = CHORE_DONE;
        for (int i = 0; i <= ySlotSet::kSlots; ++i)
            ReserveSlot(GetApplication());
        return 0;
    }
};

std::string ProgramDirectory(HINSTANCE inst) {
    char path[260];
    int n = GetModuleFileName(inst, path, sizeof path);
    std::string p(path, static_cast<size_t>(n));
    size_t cut = p.rfind('\\');
    return cut == std::string::npos ? p : p.substr(0, cut);
}

void DumpRegistry() {
    auto show = [](const char* name, const void* p) {
        Say("registry: %-16s %s", name, p ? "set" : "null");
    };
    show("client state", GetClientState());
    show("log", GetLog());
    show("application", GetApplication());
    show("comm subsystem", GetCommSubsystem());
    show("slot set", GetSlotSet());
    show("scheduler", GetScheduler());
    show("comm scheduler", GetCommScheduler());
    show("ini file", GetIniFile());
    show("program dir", GetProgramDirectory());
    Say("registry: %-16s 0x%04X", "instance", GetInstance());
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i)
        tail += (i > 1 ? " " : "") + std::string(argv[i]);
    HINSTANCE inst = ThisModuleInstance();

    Client app("VL1", inst, tail.c_str());
    MainWindow main;
    app.SetMainWindow(&main);

    std::vector<std::string> words = Words(tail);
    for (auto& w : words) {
        if (w == "/B" || w == "/b") Say("scheduled run (/B)");
        if (w == "/UC" || w == "/uc") Say("restarted after an upgrade (/UC)");
        if (w == "/UF" || w == "/uf") Say("restarted after a failed upgrade (/UF)");
    }

    // Registration, in the order the libraries need: the profile object first, the schedulers
    // after it.
    cDynString programDir(ProgramDirectory(inst).c_str());
    std::string iniPath = std::string(programDir.Text()) + "\\vl1.ini";
    cIniFile ini(iniPath.c_str());
    ClientState state;
    SetApplication(&app);
    SetIniFile(&ini);
    SetInstance(inst);
    SetProgramDirectory(&programDir);
    SetClientState(&state);
    yLog log;
    SetLog(&log);
    Say("started in %s, main window 0x%04X", programDir.Text(), main.Handle());

    try {
        CreateSchedulers(&app);
    } catch (const xGeneral& e) {
        Say("cannot create the schedulers: %s", e.What());
        return 1;
    }

    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto arg = [&]() -> long {
            return i + 1 < words.size() ? std::strtol(words[++i].c_str(), nullptr, 10) : 0;
        };
        if (w == "--registry") {
            DumpRegistry();
        } else if (w == "--version") {
            Say("client version %u (0x%04X)", GetClientVersion(), GetClientVersion());
        } else if (w == "--chore") {
            GetScheduler()->AddChore(new DemoChore);
        } else if (w == "--nap") {
            GetScheduler()->AddChore(new NapChore(static_cast<uint16_t>(arg())));
        } else if (w == "--notify") {
            ySlotSet* slots = GetSlotSet();
            uint16_t slot = slots->Reserve();
            slots->Fill(new PrintingNotifier, slot);
            PostMessage(main.Handle(), kBrnMsgWake, slot, 42);
        } else if (w == "--log") {
            yLog::EnableCategory(static_cast<int16_t>(arg()));
        } else if (w == "--slots") {
            GetScheduler()->AddChore(new SlotHog);
        } else if (w == "--exit") {
            SetTimer(main.Handle(), kExitTimer, static_cast<UINT>(arg()), nullptr);
        }
    }

    TellWatcher(main.Handle(), 101);
    int code = app.Run();
    Say("message loop ended (%d)", code);
    TellWatcher(main.Handle(), 103);
    DestroySchedulers(&app);
    SetLog(nullptr);
    SetIniFile(nullptr);
    SetApplication(nullptr);
    return code;
}
