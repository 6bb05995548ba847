// The stack library the comm subsystem loaded; every entry point is looked up at each call.
#pragma once

#include "core/module/dynamicdll.h"
#include "win16/types.h"

// Null without a comm subsystem or without a loaded library.
yDynamicDLL* StackLibrary();

// The window the stacks post socket events to: the application's main window (0 without).
HWND StackWindow();

// The named entry point as the given function type, or null without a library; a missing
// entry point throws xProcNotFound.
template <class Fn>
Fn StackEntry(const char* name) {
    yDynamicDLL* lib = StackLibrary();
    return lib ? reinterpret_cast<Fn>(lib->GetProcByName(name)) : nullptr;
}
