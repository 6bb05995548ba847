// DYNTEST.DLL: a loadable test library with a module table of two entry points.
#include "win16/module.h"

int DynAdd(int a, int b) {
    return a + b;
}

namespace {
const Win16Export kExports[] = {
    {1, "DynAdd", reinterpret_cast<FARPROC>(&DynAdd)},
    {2, "DynNoAddress", nullptr},
    {0, nullptr, nullptr},
};
const Win16Resource kResources[] = {{0, 0, nullptr, 0}};
const Win16ModuleInfo kInfo = {"DYNTEST.DLL", false, kExports, 2, kResources, 0};
const Win16ModuleRegistrar kRegistrar(&kInfo);
} // namespace

__attribute__((visibility("hidden"))) const Win16ModuleInfo* ThisModuleTable() {
    return &kInfo;
}
