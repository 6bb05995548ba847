// Framework modules and libraries.
#pragma once

#include "framework/exception.h"
#include "framework/object.h"
#include "framework/strings.h"
#include "win16/kernel.h"

class cView;
class cDialogDirector;

class cModule : public cObject {
public:
    explicit cModule(HINSTANCE instance) : instance_(instance) {}
    ~cModule() override = default;
    HINSTANCE Instance() const { return instance_; }
    // String id of the module's string table into s (cut to its capacity); false when missing.
    bool LoadString(uint16_t id, cString& s) const;
    // The raw bytes of a resource, or null.
    const BYTE* FindResource(uint16_t type, uint16_t id, DWORD* size) const;
    // String lists (framework/strlist.h): whether list id exists; string id of list into s
    // (throws xResourceNotFound for a missing list, xStringNotFound for a missing string).
    bool HasStringList(uint16_t list) const;
    void LoadListString(uint16_t list, int16_t id, cString& s) const;
    // The view resource id built as a child of parent (null: a top-level window) for director
    // (framework/view.h); null when the module has no such resource.
    cView* CreateView(uint16_t id, cView* parent, cDialogDirector* director) const;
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
