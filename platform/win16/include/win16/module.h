// Module tables: every program and library carries one, generated at build time from its
// module-definition file (exports by name and ordinal) and its resource sources.
#pragma once

#include "win16/types.h"

struct Win16Export {
    WORD ordinal;
    const char* name;
    FARPROC proc; // null for an export that cannot be called through GetProcAddress
};

struct Win16Resource {
    WORD type;
    WORD id;
    const BYTE* data;
    DWORD size;
    const char* name = nullptr; // a resource known by name instead of number (id 0)
};

inline constexpr WORD RT_STRINGLIST = 257; // the string-list resource

struct Win16ModuleInfo {
    const char* name; // DOS file name, "CORESVC.DLL"
    bool program;
    const Win16Export* exports;
    size_t exportCount;
    const Win16Resource* resources;
    size_t resourceCount;
    // Run once when the module leaves the process: at the FreeLibrary that unloads it, or at
    // the process's end after the code that uses it.
    void (*exitEntry)() = nullptr;
};

// Called by the generated table's static registrar when the module is loaded or unloaded
// (unregistering runs the table's exit entry first). anchor is an address inside the module,
// by which the platform finds its file.
HINSTANCE Win16RegisterModule(const Win16ModuleInfo* info, const void* anchor);
void Win16UnregisterModule(const Win16ModuleInfo* info);

// The instance handle of the module whose table is info.
HINSTANCE Win16ModuleInstance(const Win16ModuleInfo* info);

// The running program's instance handle.
HINSTANCE Win16ProgramInstance();

// The module's export table, for callers that check ordinals.
const Win16ModuleInfo* Win16ModuleTable(HINSTANCE inst);

struct Win16ModuleRegistrar {
    const Win16ModuleInfo* info;
    explicit Win16ModuleRegistrar(const Win16ModuleInfo* i) : info(i) {
        Win16RegisterModule(i, this);
    }
    ~Win16ModuleRegistrar() { Win16UnregisterModule(info); }
    Win16ModuleRegistrar(const Win16ModuleRegistrar&) = delete;
    Win16ModuleRegistrar& operator=(const Win16ModuleRegistrar&) = delete;
};

// The table of the module this code is linked into (defined by the generated table, hidden so
// that every module sees its own).
__attribute__((visibility("hidden"))) const Win16ModuleInfo* ThisModuleTable();
static inline HINSTANCE ThisModuleInstance() {
    return Win16ModuleInstance(ThisModuleTable());
}
