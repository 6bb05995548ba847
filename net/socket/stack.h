// The stack library the comm subsystem loaded; every entry point is looked up at each call.
#pragma once

#include "core/module/dynamicdll.h"

// Null without a comm subsystem or without a loaded library.
yDynamicDLL* StackLibrary();

// The named entry point as the given function type, or null without a library; a missing
// entry point throws xProcNotFound.
template <class Fn>
Fn StackEntry(const char* name) {
    yDynamicDLL* lib = StackLibrary();
    return lib ? reinterpret_cast<Fn>(lib->GetProcByName(name)) : nullptr;
}
