/*
 * Reads strings and raw resources through a module's instance handle, and ties a loaded library to
 * the lifetime of its object.
 */
#include "framework/module.h"

DEFINE_CLASS_IDENTITY(cModule, cObject)
DEFINE_CLASS_IDENTITY(cLibrary, cModule)

bool cModule::LoadString(uint16_t id, cString& s) const {
    // One more than the capacity: LoadString keeps room for its NUL.
    int n = ::LoadString(instance_, id, s.Buffer(), s.Capacity() + 1);
    s.SetLength(n);
    return n > 0;
}

const BYTE* cModule::FindResource(uint16_t type, uint16_t id, DWORD* size) const {
    HANDLE h = ::FindResource(instance_, MAKEINTRESOURCE(id), MAKEINTRESOURCE(type));
    if (size) *size = h ? SizeofResource(instance_, h) : 0;
    return h ? LockResource(instance_, h) : nullptr;
}

cLibrary::cLibrary(const char* name) : cModule(0) {
    Load(name);
}

cLibrary::cLibrary(const cFileSpec& file) : cModule(0) {
    Load(file.Text());
}

void cLibrary::Load(const char* name) {
    HINSTANCE h = ::LoadLibrary(name);
    // LoadLibrary reports failure as a value below 32, which becomes the exception's code. The
    // constructor then fails, so the destructor does not run.
    if (h < 32) throw xLibraryLoad(h, name ? name : "");
    instance_ = h;
}

cLibrary::~cLibrary() {
    if (instance_ >= 32) FreeLibrary(instance_);
}
