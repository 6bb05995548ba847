// VL1.EXE, the sample client: loads the core library, fills its registry in the required order,
// owns the main window and dispatches the libraries' messages. Besides the switches of the
// programs that start the client (/B, /UC, /UF), words beginning with "--" are a script for tests
// and the demo, run in order after start-up; `VL1.EXE --help` lists them. The exit status is 2
// for a bad command line and non-zero when a step of the script failed.
#include <algorithm>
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
#include "net/css/css.h"
#include "netscript.h"
#include "win16/user.h"

// Each line is flushed at once, so a program reading the output through a pipe sees it while the
// client is still running.
void Say(const char* fmt, ...) {
    std::printf("VL1: ");
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

namespace {

constexpr UINT kWatcherRun = 0x23ED;
constexpr UINT kExitTimer = 1;

// Registers the main window with a running watcher (request 101) or withdraws it (103), so
// that the scheduled run reaches this client instead of starting another one.
void TellWatcher(HWND mainWindow, WPARAM request) {
    // Without a watcher nothing is sent. The window handle travels in the low word of lParam, the
    // high word being 0. SendMessage returns after the watcher has handled the request, so a
    // withdrawal is complete before the client goes on with its shutdown.
    if (HWND watcher = FindWindow("BrennorDaemonClass", "BrennorDaemonWnd"))
        SendMessage(watcher, RegisterWindowMessage("BrennorDaemonMsg"), request,
                    MAKELPARAM(mainWindow, 0));
}

// Failures of the script's steps; any makes the exit status non-zero.
int g_failures = 0;

void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* fmt, ...) {
    // Counting comes first and does not depend on the printing. Text beyond 511 characters is cut.
    ++g_failures;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Say("failed: %s", text);
}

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
        case kNetScriptStep:
            NetScriptMessage(msg, wParam, lParam);
            return 0;
        case kWatcherRun:
            Say("scheduled run requested");
            return 0;
        case WM_ENABLE:
            Say("main window %s", wParam ? "enabled" : "disabled");
            return 0;
        case WM_TIMER:
            if (wParam == kNetScriptTimer || wParam == kNetScriptAppTimer)
                NetScriptMessage(msg, wParam, lParam);
            if (wParam == kExitTimer) {
                KillTimer(Handle(), kExitTimer);
                NetScriptExit();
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
        // An empty slot is ignored, so a completion that finds no notifier does no harm.
        if (!n) return 0;
        yBrnMsg m;
        m.SetMessage(kBrnMsgWake);
        m.SetWParam(slot);
        m.SetLParam(data);
        n->Notify(&m);
        // The notifier belongs to this function once taken, which is why the script's steps fill
        // slots with new objects and do not delete them.
        delete n;
        return 0;
    }
};

class Client : public cApplication {
public:
    using cApplication::cApplication;
    // The libraries' failures reach the loop as exceptions: the general one shows its message.
    void OnException(const xGeneral& e) override {
        // Counted here directly because the text printed differs by type. It makes the exit status
        // 1 even when the loop ends with 0.
        ++g_failures;
        // The specific types are tested before the fallback line. Report() is called for
        // xBrnGeneral alone.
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

// A chore of the script: one that is deleted before it completed was dropped, a failure.
class StepChore : public yMsgChore {
public:
    // The pointer is kept, not the text, so the name must outlive the chore; the chores here pass
    // string literals.
    explicit StepChore(const char* name) : name_(name) {}
    ~StepChore() override {
        // completed_ is set in Completed() alone, so a chore deleted at shutdown while still
        // napping or asleep counts as a failure.
        if (!completed_) Fail("%s dropped before it completed", name_);
    }
    int32_t Completed() override {
        completed_ = true;
        Say("%s: completed", name_);
        return 0;
    }

protected:
    const char* name_;

private:
    bool completed_ = false;
};

// Yields once, naps 0.3 s, then sleeps on a notification slot whose completion it posts itself.
class DemoChore : public StepChore {
public:
    DemoChore() : StepChore("chore") {}
    // A small state machine: each call does one step and returns, and status[0] tells the
    // scheduler what to do before the next call. step_ is raised first, so the first call is step
    // 1.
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
            // The nap length goes in the second status word, in tenths of a second: 3 is 0.3 s.
            status[1] = 3;
            break;
        case 3: {
            Say("chore: step 3, sleeping on a notification slot");
            ySlotSet* slots = GetSlotSet();
            slot = slots->Reserve();
            // The slot has to be filled before the completion is posted, because OnWake ignores a
            // slot without a notifier. OnWake also deletes this notifier after calling it.
            slots->Fill(new yWakeNotifier, slot);
            // The main window reads the slot from wParam and the data from lParam, so both are set
            // before Post.
            Message()->SetWParam(slot);
            Message()->SetLParam(1234);
            timeout = 5000;
            sleepStart = GetTickCount();
            Message()->Post(); // the completion
            status[0] = CHORE_SLEEP;
            break;
        }
        // Any call after the third ends the chore, whatever data it brings.
        default:
            Say("chore: woken with data %d, done", static_cast<int>(data));
            status[0] = CHORE_DONE;
            break;
        }
        return 0;
    }

private:
    int step_ = 0;
};

class NapChore : public StepChore {
public:
    explicit NapChore(uint16_t tenths) : StepChore("nap chore"), tenths_(tenths) {}
    int32_t Run(int32_t, uint16_t* status) override {
        // The first call asks for the nap and the second reports how long it took. For --nap 5 the
        // report should show about 500 ms or a little more.
        if (!napped_) {
            napped_ = true;
            start_ = GetTickCount();
            Say("nap chore: napping %u tenths", tenths_);
            status[0] = CHORE_NAP;
            status[1] = tenths_;
        } else {
            // The difference is unsigned, so it stays right when the tick counter wraps around
            // between the two calls.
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
        // Set before the loop, because the expected exception leaves the function there and would
        // skip a later assignment.
        status[0] = CHORE_DONE;
        // The <= is deliberate: it asks for kSlots + 1 slots, one more than the set holds.
        for (int i = 0; i <= ySlotSet::kSlots; ++i)
            ReserveSlot(GetApplication());
        return 0;
    }
};

std::string ProgramDirectory(HINSTANCE inst) {
    char path[260];
    // The returned length is used to build the string, so the code does not depend on a
    // terminator.
    int n = GetModuleFileName(inst, path, sizeof path);
    std::string p(path, static_cast<size_t>(n));
    size_t cut = p.rfind('\\');
    // "C:\APPS\VL1.EXE" gives "C:\APPS", without the trailing backslash; main adds one before the
    // file name. A path without a backslash is returned whole.
    return cut == std::string::npos ? p : p.substr(0, cut);
}

void DumpRegistry() {
    // Shows whether an entry is set, not its address, so the output does not vary from run to run.
    // The instance is a handle rather than a pointer and is printed by itself.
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

// The command line. Switches are those of the programs that start the client; options are the
// steps of the script, each run in order once the registry is filled.
struct Switch {
    const char* word; // matched in any case
    const char* help;
    const char* said; // what the client reports on start
};

// A switch found here makes main print its third text; it is not a step and takes no argument.
const Switch kSwitches[] = {
    {"/B", "scheduled run: the watcher started the client", "scheduled run (/B)"},
    {"/UC", "restart after an upgrade that completed", "restarted after an upgrade (/UC)"},
    {"/UF", "restart after an upgrade that failed", "restarted after a failed upgrade (/UF)"},
};

// kNumber and kText take the next word of the command line, and kNumber also checks it against min
// and max.
enum class Arg { kNone, kNumber, kText };

struct Step;

// One option of the script. A step that fails reports why (Fail) and returns false.
struct Option {
    const char* name;
    Arg arg;
    const char* argName; // in the usage
    long min, max;       // range of a number
    const char* help;
    bool (*run)(const Step&);
};

// Pairs an option with its argument. For a number, text keeps the word as written, which the error
// message quotes.
struct Step {
    const Option* option;
    long number = 0;
    std::string text;
};

// The option functions are lambdas without captures, since they are stored as plain function
// pointers, so they reach the window through this variable. main sets it before any step runs.
HWND g_main = 0;

const Option kOptions[] = {
    {"--registry", Arg::kNone, nullptr, 0, 0, "print the registry entries",
     [](const Step&) {
         DumpRegistry();
         return true;
     }},
    {"--version", Arg::kNone, nullptr, 0, 0, "print the client version",
     [](const Step&) {
         Say("client version %u (0x%04X)", GetClientVersion(), GetClientVersion());
         return true;
     }},
    {"--chore", Arg::kNone, nullptr, 0, 0,
     "add a chore that yields, naps 0.3 s, then sleeps on a notification slot until the client "
     "posts its completion",
     [](const Step&) {
         GetScheduler()->AddChore(new DemoChore);
         return true;
     }},
    {"--nap", Arg::kNumber, "N", 0, 65535, "add a chore that naps N tenths of a second once",
     [](const Step& s) {
         // The cast loses nothing: the range 0 to 65535 was checked when the command line was
         // parsed.
         GetScheduler()->AddChore(new NapChore(static_cast<uint16_t>(s.number)));
         return true;
     }},
    {"--notify", Arg::kNone, nullptr, 0, 0,
     "post 0x0601 for a slot filled with a printing notifier",
     [](const Step&) {
         ySlotSet* slots = GetSlotSet();
         uint16_t slot = slots->Reserve();
         // Filled before the post, so that the message finds its notifier in the slot.
         slots->Fill(new PrintingNotifier, slot);
         if (PostMessage(g_main, kBrnMsgWake, slot, 42)) return true;
         Fail("cannot post the notification");
         return false;
     }},
    {"--log", Arg::kNumber, "N", 0, 254,
     "enable log category N and write a first line under it (vl1.log in the program directory)",
     [](const Step& s) {
         auto category = static_cast<int16_t>(s.number);
         // The category is enabled before the first write to it. An exception from the log becomes
         // a failed step, and the client goes on.
         yLog::EnableCategory(category);
         try {
             GetLog()->WriteText(category, "VL1 log started");
             GetLog()->NewLine(category);
         } catch (const xGeneral& e) {
             Fail("cannot write the log: %s", e.What());
             return false;
         }
         return true;
     }},
    {"--log-window", Arg::kNone, nullptr, 0, 0,
     "write the log into the log window instead of vl1.log, under the categories --log enables",
     [](const Step&) {
         GetLog()->UseLogWindow();
         return true;
     }},
    {"--slots", Arg::kNone, nullptr, 0, 0,
     "reserve every notification slot and one more (the slot set's error box)",
     [](const Step&) {
         GetScheduler()->AddChore(new SlotHog);
         return true;
     }},
    {"--connect", Arg::kNone, nullptr, 0, 0,
     "connect to the service: [COMM] HOST, PORT and UseWinsock of vl1.ini choose the server "
     "and the stack (SOCKET.DLL dials through the modem on SOCKET.INI [SLIP] COM first unless "
     "its dialupscript is SPRINT); announce, take the call-back and log in",
     [](const Step&) {
         TheNetScript().connect = true;
         return true;
     }},
    {"--login", Arg::kText, "FILE", 0, 0,
     "read the user name (first line) and password (second line) from FILE; - or no --login "
     "reads them from standard input",
     [](const Step& s) {
         TheNetScript().loginFile = s.text;
         return true;
     }},
    {"--app", Arg::kNumber, "ID", 0, 65535,
     "after the login open a compressed circuit for application ID; the server's call-back is "
     "awaited [COMM] UDPTIMEOUT ms (10000)",
     [](const Step& s) {
         // The range matches the 16-bit number the circuit takes. Left at -1, no application is
         // opened.
         TheNetScript().appId = static_cast<int>(s.number);
         return true;
     }},
    {"--messages", Arg::kNumber, "N", 0, 100000,
     "send N text messages of mixed sizes on the application circuit and check their echoes",
     [](const Step& s) {
         TheNetScript().messages = static_cast<int>(s.number);
         return true;
     }},
    {"--text", Arg::kText, "TEXT", 0, 0,
     "send TEXT as each of those messages instead of the mixed sizes",
     [](const Step& s) {
         // The length is checked here because min and max apply to numbers. Empty text is refused
         // since SendNext takes it as a request for the mixed sizes; the upper limit keeps the
         // length within the int16_t passed to Write.
         if (s.text.empty() || s.text.size() > 32764) {
             Fail("--text: TEXT must have 1 to 32764 characters");
             return false;
         }
         TheNetScript().text = s.text;
         return true;
     }},
    {"--wait", Arg::kNumber, "MS", 0, 3600000,
     "then wait MS milliseconds for server messages",
     [](const Step& s) {
         TheNetScript().waitMs = static_cast<int>(s.number);
         return true;
     }},
    {"--disconnect", Arg::kNone, nullptr, 0, 0,
     "then disconnect, stop the stack and quit",
     [](const Step&) {
         TheNetScript().disconnect = true;
         return true;
     }},
    {"--exit", Arg::kNumber, "MS", 0, 65535, "quit MS milliseconds after start",
     [](const Step& s) {
         if (SetTimer(g_main, kExitTimer, static_cast<UINT>(s.number), nullptr)) return true;
         Fail("cannot set the exit timer");
         return false;
     }},
};

// One entry of the usage: the name in a column of its own, the help wrapped beside it.
void UsageEntry(std::FILE* to, const std::string& name, const std::string& help) {
    constexpr size_t kWidth = 62;
    std::string line;
    size_t at = 0;
    bool first = true;
    while (at < help.size()) {
        size_t end = help.size();
        if (end - at > kWidth) {
            // Looks for the last space at or before the width limit, so a line has at most 62
            // characters. If that space is at position 58, the line shows 58 characters and the
            // next starts at 59.
            end = help.rfind(' ', at + kWidth);
            // A stretch without a space is cut at the limit. This also keeps end beyond at,
            // without which the loop would not advance.
            if (end == std::string::npos || end <= at) end = at + kWidth;
        }
        // The name column has 12 places, just enough for "--disconnect" or "--login FILE". A
        // longer name would push the first line of its help out of line with the rest.
        std::fprintf(to, "  %-12s %s\n", first ? name.c_str() : "",
                     help.substr(at, end - at).c_str());
        first = false;
        // The space at the break is skipped, so the next line does not begin with it.
        at = end < help.size() && help[end] == ' ' ? end + 1 : end;
    }
}

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: VL1.EXE [switch...] [option...]\n\nswitches:\n");
    for (const Switch& sw : kSwitches)
        UsageEntry(to, sw.word, sw.help);
    std::fprintf(to, "\noptions, run in order after start-up:\n");
    // Listed by hand, because Parse handles --help itself and it has no entry in kOptions.
    UsageEntry(to, "--help", "print this and exit");
    for (const Option& o : kOptions)
        UsageEntry(to, std::string(o.name) + (o.argName ? std::string(" ") + o.argName : ""),
                   o.help);
    std::fprintf(to, "\nThe exit status is 2 for a bad command line and 1 when a step failed.\n");
    std::fflush(to);
}

// A number written in decimal digits only, within [min, max].
bool ParseNumber(const std::string& word, long min, long max, long& value) {
    // Nine digits at most, so the value fits a 32-bit long and strtol cannot overflow. Leading
    // zeros count: "007" is 7, but ten characters are refused whatever their value.
    if (word.empty() || word.size() > 9) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    value = std::strtol(word.c_str(), nullptr, 10);
    // The value is stored even when it is out of range; callers must go by the result.
    return value >= min && value <= max;
}

struct CommandLine {
    std::vector<const Switch*> switches;
    std::vector<Step> steps;
    bool help = false;
    std::string error; // not empty: the command line is refused
};

// Checks the whole line without running anything, so a mistake in the last word keeps the first
// step from running. "/b --nap 5 --exit 2000" gives one switch and two steps, with the numbers 5
// and 2000. Parsing stops at the first error.
CommandLine Parse(const std::vector<std::string>& words) {
    CommandLine cl;
    for (size_t i = 0; i < words.size() && cl.error.empty(); ++i) {
        const std::string& w = words[i];
        // Parsing goes on, so a bad word after --help still makes the line an error; main looks at
        // the error first.
        if (w == "--help") {
            cl.help = true;
            continue;
        }
        // Switches match in any case, while options must be written exactly as listed.
        auto sw = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                               [&](const Switch& s) { return lstrcmpi(s.word, w.c_str()) == 0; });
        if (sw != std::end(kSwitches)) {
            cl.switches.push_back(sw);
            continue;
        }
        auto o = std::find_if(std::begin(kOptions), std::end(kOptions),
                              [&](const Option& opt) { return w == opt.name; });
        // Catches unknown switches as well, so "/X" is reported as an unknown option.
        if (o == std::end(kOptions)) {
            cl.error = "unknown option " + w;
            break;
        }
        Step step{o, 0, {}};
        if (o->arg != Arg::kNone) {
            if (i + 1 >= words.size()) {
                cl.error = w + " needs " + o->argName;
                break;
            }
            // The next word is taken as the argument even if it looks like an option: "--login
            // --app" reads the login from a file named "--app". The reference w still names the
            // option, which the message below needs.
            step.text = words[++i];
            // "--nap 70000" is refused with the range 0 to 65535. The step is still added, but
            // main does not run steps once there is an error.
            if (o->arg == Arg::kNumber && !ParseNumber(step.text, o->min, o->max, step.number))
                cl.error = w + ": " + o->argName + " must be a number from " +
                           std::to_string(o->min) + " to " + std::to_string(o->max) + ", not \"" +
                           step.text + "\"";
        }
        cl.steps.push_back(std::move(step));
    }
    return cl;
}

} // namespace

void NetScriptFail(const char* what) {
    // The text goes through "%s" because it can hold file names or library messages with percent
    // signs in them.
    Fail("%s", what);
}

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    CommandLine cl = Parse(words);
    // Both early returns come before any window, registry entry or scheduler exists, so there is
    // nothing to undo.
    if (!cl.error.empty()) {
        std::fprintf(stderr, "VL1: %s\n\n", cl.error.c_str());
        Usage(stderr);
        return 2;
    }
    // A start without any words prints the usage and exits with 0; it does not open the client.
    if (cl.help || words.empty()) {
        Usage(stdout);
        return 0;
    }

    // Joins the words again with single spaces for the application object. Quotes around a word
    // are lost here, but the steps use the parsed words and not this string.
    std::string tail;
    for (const std::string& w : words)
        tail += (tail.empty() ? "" : " ") + w;
    HINSTANCE inst = ThisModuleInstance();

    Client app("VL1", inst, tail.c_str());
    MainWindow main;
    app.SetMainWindow(&main);
    g_main = main.Handle();
    for (const Switch* sw : cl.switches)
        Say("%s", sw->said);

    // Registration, in the order the libraries need: the profile object first, the schedulers
    // after it.
    cDynString programDir(ProgramDirectory(inst).c_str());
    std::string iniPath = std::string(programDir.Text()) + "\\vl1.ini";
    cIniFile ini(iniPath.c_str());
    yClientState state;
    // The registry is given the addresses of objects on this function's stack, so they have to
    // stay in scope until the schedulers are destroyed and the entries cleared below.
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

    // The result of a step is not used: a failed step has already been counted by Fail, and the
    // later ones still run. Messages posted by steps wait in the queue until app.Run().
    for (const Step& step : cl.steps)
        step.option->run(step);
    // A network script that cannot start (no login, no stack) has nothing left to wait for.
    if (!StartNetScript(main.Handle())) PostQuitMessage(0);

    TellWatcher(main.Handle(), 101);
    // A quit posted above ends this loop, so a failed start goes through the same shutdown as a
    // normal one.
    int code = app.Run();
    // Comes before the schedulers and the registry are taken down, because ending the session
    // still deletes its circuit and stops the stack.
    StopNetScript();
    Say("message loop ended (%d)", code);
    TellWatcher(main.Handle(), 103);
    DestroySchedulers(&app);
    // The entries are cleared before the local objects they point to are destroyed at the end of
    // the function.
    SetLog(nullptr);
    SetIniFile(nullptr);
    SetApplication(nullptr);
    // A non-zero result of the loop is kept as it is. With 0 from the loop and three failures
    // counted, the client prints "3 failures" and returns 1.
    if (code == 0 && g_failures != 0) {
        Say("the script failed (%d failure%s)", g_failures, g_failures == 1 ? "" : "s");
        code = 1;
    }
    return code;
}
