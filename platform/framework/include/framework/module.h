// Framework modules and libraries.
#pragma once

#include "framework/exception.h"
#include "framework/object.h"
#include "framework/strings.h"
#include "win16/kernel.h"

class cModule : public cObject {
public:
    explicit cModule(HINSTANCE instance) : instance_(instance) {}
    ~cModule() override = default;
    HINSTANCE Instance() const { return instance_; }
    // String id of the module's string table into s (cut to its capacity); false when missing.
    bool LoadString(uint16_t id, cString& s) const;
    // The raw bytes of a resource, or null.
    const BYTE* FindResource(uint16_t type, uint16_t id, DWORD* size) const;
    DECLARE_CLASS_IDENTITY()

protected:
    HINSTANCE instance_;
};

// A library loaded by name from the program directory; throws xLibraryLoad when it cannot be
// loaded, frees it when deleted.
class cLibrary : public cModule {
public:
    explicit cLibrary(const char* name);
    explicit cLibrary(const cFileSpec& file);
    ~cLibrary() override;
    cLibrary(const cLibrary&) = delete;
    cLibrary& operator=(const cLibrary&) = delete;
    DECLARE_CLASS_IDENTITY()

private:
    void Load(const char* name);
};
