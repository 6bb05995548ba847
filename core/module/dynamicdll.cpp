// Run-time library loading.
#include "core/module/dynamicdll.h"

#include "win16/kernel.h"

DEFINE_CLASS_IDENTITY(yDynamicDLL, cLibrary)

xProcNotFound::xProcNotFound() = default;
xProcNotFound::xProcNotFound(uint16_t code) : xLibraryLoad(code) {}
// A null name is replaced before the text is joined, as a std::string cannot be joined with a null
// pointer.
xProcNotFound::xProcNotFound(uint16_t code, const char* procName)
    : xLibraryLoad(code),
      text_(std::string("entry point ") + (procName ? procName : "(null)") + " not found") {}
xProcNotFound::~xProcNotFound() = default;

const cExceptionType* xProcNotFound::TypeRecord() {
    // A local static is built at its first use, so the record is ready for the registration at
    // load whatever the order in which the files are initialised.
    static const cExceptionType t{"xProcNotFound", xLibraryLoad::TypeRecord()};
    return &t;
}
const cExceptionType* xProcNotFound::Type() const {
    return TypeRecord();
}
const char* xProcNotFound::What() const {
    // The text is empty when the exception was made without a name, so a general message stands
    // in.
    return text_.empty() ? "entry point not found" : text_.c_str();
}

void RegisterProcNotFoundType() {
    RegisterExceptionType(xProcNotFound::TypeRecord());
}

namespace {
// The constructor of this static object does the registration while the library loads, before any
// lookup can throw.
struct RegisterAtLoad {
    RegisterAtLoad() { RegisterProcNotFoundType(); }
} g_registerProcNotFound;
} // namespace

yDynamicDLL::yDynamicDLL(const char* fileName) : cLibrary(fileName) {}

yDynamicDLL::yDynamicDLL(const cString& fileName) : cLibrary(cFileSpec(fileName.Text())) {}

yDynamicDLL::~yDynamicDLL() = default;

FARPROC yDynamicDLL::GetProcByName(const char* name) {
    FARPROC p = GetProcAddress(instance_, name);
    // A name may be an ordinal in place of a pointer. It must not be read as text then, so null is
    // passed and the message says "(null)".
    if (!p) throw xProcNotFound(0, IS_INTRESOURCE(name) ? nullptr : name);
    return p;
}

FARPROC yDynamicDLL::GetProc(const cString& name) {
    return GetProcByName(name.Text());
}
