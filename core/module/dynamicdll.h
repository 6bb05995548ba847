// yDynamicDLL: a library loaded at run time from the program directory, with lookup of its
// entry points by name; xProcNotFound when an entry point is missing.
#pragma once

#include <cstdint>
#include <string>

#include "framework/exception.h"
#include "framework/module.h"
#include "framework/strings.h"

class xProcNotFound : public xLibraryLoad {
public:
    xProcNotFound();
    explicit xProcNotFound(uint16_t code);
    // The form thrown by the lookups, naming the missing entry point.
    xProcNotFound(uint16_t code, const char* procName);
    ~xProcNotFound() override;
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
    const char* What() const override;

private:
    std::string text_;
};

// Registers the type record of xProcNotFound (also done at load).
void RegisterProcNotFoundType();

class yDynamicDLL : public cLibrary {
public:
    // Throws xLibraryLoad when the library cannot be loaded.
    explicit yDynamicDLL(const char* fileName);
    explicit yDynamicDLL(const cString& fileName);
    ~yDynamicDLL() override;

    // The entry point's address, looked up at every call; xProcNotFound when it is missing.
    FARPROC GetProcByName(const char* name);
    FARPROC GetProc(const cString& name);

    DECLARE_CLASS_IDENTITY()
};
