// Modules, libraries and resources.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dospath.h"
#include "text.h"
#include "win16/handletable.h"
#include "win16/kernel.h"
#include "win16/module.h"

namespace {

// Keeps one process-wide table of modules and answers the library, export, string and resource
// calls from it. A module enters through Win16RegisterModule, which checks its static table once,
// so that later lookups can walk the export and resource lists without testing them again.
// LoadLibrary depends on this registration: after dlopen has run the library's start-up code, it
// expects to find an entry under the file's real path. FreeLibrary closes the dlopen handle when
// the last load is released.
struct Module {
    HINSTANCE handle;
    const Win16ModuleInfo* info;
    std::string hostPath; // real path of the file
    void* dl = nullptr;   // dlopen handle, for modules loaded by LoadLibrary
    int loads = 0;        // LoadLibrary count
};

struct Modules {
    win16::HandleTable<Module> table{0x0020, 0xFFF0}; // below 32 are LoadLibrary's error codes
};

// The table is built on the first call, so a module can register from a static constructor,
// whatever the order in which files are initialised.
Modules& M() {
    static Modules m;
    return m;
}

Module* ByHandle(HINSTANCE h) {
    return M().table.Find(h);
}

// Compares the text exactly, so p must have gone through RealPath as the stored paths did; another
// spelling of the same file would not match.
Module* ByPath(const std::string& p) {
    for (auto& [h, m] : M().table)
        if (m.hostPath == p) return &m;
    return nullptr;
}

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}


// The file in the program directory whose name matches case-insensitively.
std::string FindInProgramDir(const char* name) {
    std::string dir = win16::ProgramDirHost();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = ::readdir(d))
        if (win16::IEquals(e->d_name, name)) {
            // The name belongs to the directory stream, so it is copied before closedir. If
            // several names differ only in case, the first one readdir returns wins.
            found = dir + "/" + e->d_name;
            break;
        }
    ::closedir(d);
    return found;
}

const Win16Resource* FindRes(HINSTANCE inst, WORD type, WORD id) {
    Module* m = ByHandle(inst);
    if (!m) return nullptr;
    for (size_t i = 0; i < m->info->resourceCount; ++i) {
        const Win16Resource& r = m->info->resources[i];
        if (r.type == type && r.id == id) return &r;
    }
    return nullptr;
}

// Why a module table cannot be used, or null when it can.
const char* TableFault(const Win16ModuleInfo* info) {
    if (!info) return "no table";
    if (!info->name || !*info->name) return "no module name";
    if (!info->exports && info->exportCount != 0) return "export count without an export list";
    if (!info->resources && info->resourceCount != 0)
        return "resource count without a resource list";
    // The null checks above must come first: from here on a list with a count above 0 is known to
    // exist and can be indexed.
    for (size_t i = 0; i < info->exportCount; ++i)
        if (!info->exports[i].name) return "an export without a name";
    for (size_t i = 0; i < info->resourceCount; ++i)
        if (!info->resources[i].data && info->resources[i].size != 0)
            return "a resource without its bytes";
    return nullptr;
}

} // namespace

HINSTANCE Win16RegisterModule(const Win16ModuleInfo* info, const void* anchor) {
    if (const char* fault = TableFault(info)) {
        std::string text = std::string("module table of ") +
                           (info && info->name ? info->name : "(no name)") + " refused: " + fault +
                           "\r\n";
        OutputDebugString(text.c_str());
        return 0;
    }
    std::string path;
    if (info->program) {
        path = RealPath("/proc/self/exe");
    } else {
        Dl_info dli{};
        // dladdr names the file whose mapping contains anchor, so anchor must be an address inside
        // the registering library itself.
        if (::dladdr(anchor, &dli) && dli.dli_fname) path = RealPath(dli.dli_fname);
    }
    // A second registration of the same file gets the first handle and its table is not stored. An
    // empty path is excluded, or all modules without a resolved path would be taken for one.
    if (Module* m = ByPath(path); m && !path.empty()) return m->handle;
    HINSTANCE h = M().table.Add(Module{0, info, path});
    // The handle is known only once Add has chosen it, so it is written into the stored record
    // afterwards.
    if (Module* m = ByHandle(h)) m->handle = h;
    return h;
}

void Win16UnregisterModule(const Win16ModuleInfo* info) {
    for (auto& [h, m] : M().table)
        if (m.info == info) {
            // The handle is copied out and the loop left right after Remove, because the iteration
            // cannot go on from an entry that is gone.
            HINSTANCE handle = h;
            // The exit entry sees its module still registered.
            if (info->exitEntry) info->exitEntry();
            M().table.Remove(handle);
            return;
        }
}

HINSTANCE Win16ModuleInstance(const Win16ModuleInfo* info) {
    for (auto& [h, m] : M().table)
        if (m.info == info) return m.handle;
    return 0;
}

HINSTANCE Win16ProgramInstance() {
    for (auto& [h, m] : M().table)
        if (m.info->program) return m.handle;
    return 0;
}

const Win16ModuleInfo* Win16ModuleTable(HINSTANCE inst) {
    Module* m = ByHandle(inst);
    return m ? m->info : nullptr;
}

HINSTANCE LoadLibrary(LPCSTR name) {
    // Libraries come from the program directory only: a name with a path is refused.
    if (!name || !*name || std::strpbrk(name, "\\/:")) return 2;
    std::string file = FindInProgramDir(name);
    if (file.empty()) return 2;
    std::string real = RealPath(file);
    // An entry with a null dl was registered without LoadLibrary, so it still goes through dlopen
    // below to get a handle that FreeLibrary can close.
    if (Module* m = ByPath(real); m && m->dl) {
        ++m->loads;
        return m->handle;
    }
    void* dl = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) return 11; // not a loadable module
    // The lookup is repeated because dlopen may have just added the entry.
    Module* m = ByPath(real);
    if (!m) {
        // A shared object without a module table is not a module.
        ::dlclose(dl);
        return 11;
    }
    if (m->dl) {
        ::dlclose(dl); // loaded already as a dependency of another library
    } else {
        m->dl = dl;
    }
    ++m->loads;
    return m->handle;
}

void FreeLibrary(HINSTANCE inst) {
    Module* m = ByHandle(inst);
    if (!m || !m->dl || m->loads <= 0) return;
    if (--m->loads > 0) return;
    void* dl = m->dl;
    // Cleared before dlclose, since closing can remove the entry and leave m dangling.
    m->dl = nullptr;
    ::dlclose(dl); // the registrar removes the entry when the file is unmapped
}

FARPROC GetProcAddress(HINSTANCE inst, LPCSTR name) {
    Module* m = ByHandle(inst);
    if (!m || !name) return nullptr;
    const Win16ModuleInfo* info = m->info;
    for (size_t i = 0; i < info->exportCount; ++i) {
        const Win16Export& e = info->exports[i];
        // An ordinal travels as a small number in the pointer itself, so this test must come
        // before name is read as a string.
        if (IS_INTRESOURCE(name) ? e.ordinal == reinterpret_cast<uintptr_t>(name)
                                 : win16::IEquals(e.name, name))
            return e.proc;
    }
    return nullptr;
}

HMODULE GetModuleHandle(LPCSTR name) {
    if (!name) return Win16ProgramInstance();
    for (auto& [h, m] : M().table) {
        std::string base = m.info->name;
        size_t dot = base.find('.');
        // A module named "TOOLS.DLL" answers to "tools.dll" and to "tools". Without a dot, find
        // gives npos and substr keeps the whole name.
        if (win16::IEquals(m.info->name, name) || win16::IEquals(base.substr(0, dot).c_str(), name))
            return m.handle;
    }
    return 0;
}

int GetModuleFileName(HINSTANCE inst, LPSTR buf, int size) {
    Module* m = ByHandle(inst);
    if (!m || !buf || size <= 0) return 0;
    std::string dos = win16::HostToDos(m->hostPath);
    int n = static_cast<int>(dos.size());
    // Leaves room for the terminator: with size 5 and a path of 10 characters, 4 are copied,
    // buf[4] becomes 0 and 4 is returned.
    if (n >= size) n = size - 1;
    std::memcpy(buf, dos.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}

int LoadString(HINSTANCE inst, UINT id, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    const Win16Resource* r = FindRes(inst, RT_STRING, static_cast<WORD>(id));
    if (!r || r->size == 0) return 0;
    // The length comes from the resource's size, so its bytes need no terminator of their own.
    int n = static_cast<int>(r->size);
    if (n >= size) n = size - 1;
    std::memcpy(buf, r->data, static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}

HANDLE FindResource(HINSTANCE inst, LPCSTR name, LPCSTR type) {
    if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) return 0;
    auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    auto ty = static_cast<WORD>(reinterpret_cast<uintptr_t>(type));
    Module* m = ByHandle(inst);
    if (!m) return 0;
    for (size_t i = 0; i < m->info->resourceCount; ++i) {
        const Win16Resource& r = m->info->resources[i];
        // The handle is the index plus one, which keeps 0 free for "not found"; SizeofResource and
        // LockResource subtract the one again and need the same inst.
        if (r.type == ty && r.id == id) return static_cast<HANDLE>(i + 1);
    }
    return 0;
}

DWORD SizeofResource(HINSTANCE inst, HANDLE res) {
    Module* m = ByHandle(inst);
    if (!m || res == 0 || res > m->info->resourceCount) return 0;
    return m->info->resources[res - 1].size;
}

const BYTE* LockResource(HINSTANCE inst, HANDLE res) {
    Module* m = ByHandle(inst);
    if (!m || res == 0 || res > m->info->resourceCount) return nullptr;
    return m->info->resources[res - 1].data;
}

void OutputDebugString(LPCSTR text) {
    if (text) ::write(2, text, std::strlen(text));
}
