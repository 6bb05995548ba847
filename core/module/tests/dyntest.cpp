// DYNTEST.DLL: a loadable test library with a module table of two entry points and an exit
// entry that appends "exit" to the file named by DYNTEST_EXIT.
#include <cstdio>
#include <cstdlib>

#include "win16/module.h"

int DynAdd(int a, int b) {
    return a + b;
}

namespace {
void DynExit() {
    const char* file = std::getenv("DYNTEST_EXIT");
    if (!file) return;
    if (std::FILE* f = std::fopen(file, "a")) {
        std::fputs("exit\n", f);
        std::fclose(f);
    }
}

const Win16Export kExports[] = {
    {1, "DynAdd", reinterpret_cast<FARPROC>(&DynAdd)},
    {2, "DynNoAddress", nullptr},
    {0, nullptr, nullptr},
};
const Win16Resource kResources[] = {{0, 0, nullptr, 0}};
const Win16ModuleInfo kInfo = {"DYNTEST.DLL", false, kExports, 2, kResources, 0, &DynExit};
const Win16ModuleRegistrar kRegistrar(&kInfo);
} // namespace

__attribute__((visibility("hidden"))) const Win16ModuleInfo* ThisModuleTable() {
    return &kInfo;
}
