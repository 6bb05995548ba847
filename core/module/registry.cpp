// The service registry and the core library's start-up.
#include "core/module/registry.h"

#include <climits>
#include <new>

#include "core/dc/dctrace.h"
#include "core/dialup/commset.h"
#include "core/log/log.h"
#include "core/module/framemodule.h"
#include "core/sched/commsched.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "framework/application.h"
#include "framework/exception.h"
#include "framework/inifile.h"
#include "framework/strings.h"
#include "win16/kernel.h"
#include "win16/module.h"

namespace {

// Holds plain pointers and does not own them: a setter replaces the value without deleting the
// earlier one. The slot set and the two schedulers are deleted by DestroySchedulers.
struct Registry {
    void* clientState = nullptr;
    yLog* log = nullptr;
    cApplication* application = nullptr;
    yCSS* commSubsystem = nullptr;
    ySlotSet* slotSet = nullptr;
    yAsynScheduler* scheduler = nullptr;
    yAsynCommScheduler* commScheduler = nullptr;
    cIniFile* iniFile = nullptr;
    cString* programDirectory = nullptr;
    HINSTANCE instance = 0;
} g_registry;

// Null until LibMain has run with a valid instance.
yFrameModule* g_frameModule = nullptr;

// The compressor's trace lines go to the registered log, each on a line of its own.
void TraceToLog(unsigned category, const char* text) {
    // Asked for at each trace line, so a log registered or removed later is respected; without one
    // the line is dropped.
    if (yLog* log = GetLog()) {
        log->NewLine(static_cast<int16_t>(category));
        log->WriteText(static_cast<int16_t>(category), text);
    }
}

} // namespace

// Library entry, run at load once the module table is registered.
__attribute__((visibility("hidden"))) int LibMain(HINSTANCE instance) {
    // Without an instance the start-up reports failure and sets up nothing.
    if (instance == 0) return 0;
    g_frameModule = new yFrameModule(instance);
    SetDcTraceSink(&TraceToLog);
    InitDialDefaults();
    return 1;
}

yFrameModule::~yFrameModule() = default;
yFrameModule* GetFrameModule() {
    return g_frameModule;
}

// Makes a getter and a setter for one field. The setter returns the value it has just stored and
// ignores its second argument.
#define REGISTRY_ENTRY(Type, Name, field)                                                          \
    Type Get##Name() {                                                                             \
        return g_registry.field;                                                                   \
    }                                                                                              \
    Type Set##Name(Type v, void*) {                                                                \
        return g_registry.field = v;                                                               \
    }

REGISTRY_ENTRY(void*, ClientState, clientState)
REGISTRY_ENTRY(yLog*, Log, log)
REGISTRY_ENTRY(cApplication*, Application, application)
REGISTRY_ENTRY(yCSS*, CommSubsystem, commSubsystem)
REGISTRY_ENTRY(ySlotSet*, SlotSet, slotSet)
REGISTRY_ENTRY(yAsynScheduler*, Scheduler, scheduler)
REGISTRY_ENTRY(yAsynCommScheduler*, CommScheduler, commScheduler)
REGISTRY_ENTRY(cIniFile*, IniFile, iniFile)
REGISTRY_ENTRY(cString*, ProgramDirectory, programDirectory)
REGISTRY_ENTRY(HINSTANCE, Instance, instance)

#undef REGISTRY_ENTRY

void CreateSchedulers(cApplication* app) {
    // Checked before anything is made, so a refused call leaves the existing objects as they were.
    if (g_registry.slotSet || g_registry.scheduler || g_registry.commScheduler)
        throw xGeneral("CreateSchedulers: the schedulers exist already");
    // Each object is registered before the next one is constructed, so a later constructor can
    // already find the earlier ones through the registry.
    SetSlotSet(new ySlotSet);
    SetScheduler(new yAsynScheduler);
    // Just this scheduler is handed to the application as a chore here; without an application it
    // is made and registered all the same.
    if (app) app->AddChore(g_registry.scheduler);
    SetCommScheduler(new yAsynCommScheduler);
}

// Works on whatever is registered: deleting a null pointer does nothing, so a second call, or one
// without CreateSchedulers before it, does no harm.
void DestroySchedulers(cApplication*) {
    // Each entry is cleared before the next object goes, so that a chore deleted with its
    // scheduler finds no freed slot set or scheduler through the registry.
    ySlotSet* slots = g_registry.slotSet;
    g_registry.slotSet = nullptr;
    delete slots;
    yAsynScheduler* scheduler = g_registry.scheduler;
    g_registry.scheduler = nullptr;
    delete scheduler;
    yAsynCommScheduler* comm = g_registry.commScheduler;
    g_registry.commScheduler = nullptr;
    delete comm;
}

namespace {
uint16_t (*g_versionSource)() = nullptr;
} // namespace

// Passing null returns GetClientVersion to the string resource and the ini file.
void SetClientVersionSource(uint16_t (*source)()) {
    g_versionSource = source;
}

// A registered source decides alone. Otherwise the ini file's ClientVer comes first, then string
// resource 0, then 4.
uint16_t GetClientVersion() {
    if (g_versionSource) return g_versionSource();
    uint16_t base = 4;
    cDynString s0(9);
    int n = LoadString(GetInstance(), 0, s0.Buffer(), s0.Capacity() + 1);
    // LoadString wrote straight into the buffer, so the string has to be told its length before it
    // is read as a number.
    s0.SetLength(n);
    if (n > 0) {
        long v = s0.ToLong();
        // The two extremes of the 32-bit range count as no usable number and give 4. Of other
        // values the low 16 bits are kept, so 65541 becomes 5.
        base = (v == INT32_MAX || v == INT32_MIN) ? 4 : static_cast<uint16_t>(v & 0xFFFF);
    }
    cIniFile* ini = GetIniFile();
    cStr32 ver;
    if (!ini || !ini->GetString("COMM", "ClientVer", ver)) return base;
    int dot = ver.Find('.');
    // A value without a dot is ignored rather than taken as a major number.
    if (dot < 0) return base;
    cStr32 major(ver.Sub(0, dot).c_str());
    cStr32 minor(ver.Sub(dot + 1).c_str());
    auto hi = static_cast<uint16_t>(major.ToInt16());
    auto lo = static_cast<uint16_t>(minor.ToInt16());
    // The major number goes to the high byte and the minor to the low one: "3.5" gives 0x0305,
    // which is 773.
    return static_cast<uint16_t>((hi << 8) | lo);
}

uint16_t GetApplicationVersion(uint16_t) {
    return 1;
}

cApplication* CreateApplicationObject(const char* name, HINSTANCE inst, const char* cmdLine,
                                      void* memory) {
    // The object is built in the caller's memory, which must be large enough and aligned for a
    // cApplication; nothing is allocated for the object itself.
    if (!memory) throw xGeneral("CreateApplicationObject: no memory given");
    return new (memory) cApplication(name, inst, cmdLine);
}

// Runs the destructor and leaves the memory to the caller, matching CreateApplicationObject. An
// application made with plain new would not get its memory released here.
void DestroyApplicationObject(cApplication* app, uint16_t) {
    if (app) app->~cApplication();
}
