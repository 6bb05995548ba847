/*
 * Gives framework exceptions a type identity that works without RTTI. Each class has one static
 * record linked to its parent's record, and records are compared by address, not by name. The
 * registry is a list of such records, filled by static objects at program start.
 */
#include "framework/exception.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<const cExceptionType*>& Registered() {
    // Built on first use, because static objects in other files also register types and the order
    // of initialisation between files is not defined.
    static std::vector<const cExceptionType*> types;
    return types;
}
} // namespace

void RegisterExceptionType(const cExceptionType* type) {
    auto& r = Registered();
    if (type && std::find(r.begin(), r.end(), type) == r.end()) r.push_back(type);
}

bool IsExceptionTypeRegistered(const cExceptionType* type) {
    auto& r = Registered();
    return std::find(r.begin(), r.end(), type) != r.end();
}

bool IsKindOf(const cExceptionType* type, const cExceptionType* ancestor) {
    // A type counts as its own kind. For xLibraryLoad against xGeneral the second step matches; a
    // null type or ancestor gives false.
    for (; type; type = type->parent)
        if (type == ancestor) return true;
    return false;
}

xGeneral::xGeneral() = default;
xGeneral::xGeneral(std::string text) : text_(std::move(text)) {}
xGeneral::~xGeneral() = default;

const cExceptionType* xGeneral::TypeRecord() {
    static const cExceptionType t{"xGeneral", nullptr};
    return &t;
}
const cExceptionType* xGeneral::Type() const {
    return TypeRecord();
}
const char* xGeneral::What() const {
    // Type() is virtual, so a derived exception without text reports its own name.
    return text_.empty() ? Type()->name : text_.c_str();
}

xOutOfMemory::xOutOfMemory() : xGeneral("out of memory") {}
const cExceptionType* xOutOfMemory::TypeRecord() {
    static const cExceptionType t{"xOutOfMemory", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xOutOfMemory::Type() const {
    return TypeRecord();
}

xLibraryLoad::xLibraryLoad() : xGeneral("library could not be loaded") {}
xLibraryLoad::xLibraryLoad(uint16_t code) : xLibraryLoad(code, "") {}
// The code also picks the form: 2 and 3 mean a missing file, 8 means no memory, anything else is
// general.
xLibraryLoad::xLibraryLoad(uint16_t code, std::string name)
    : xGeneral("library " + name + " could not be loaded (code " + std::to_string(code) + ")"),
      code_(code), form_(code == 2 || code == 3 ? kFileNotFound
                         : code == 8            ? kOutOfMemory
                                                : kGeneral) {}
const cExceptionType* xLibraryLoad::TypeRecord() {
    static const cExceptionType t{"xLibraryLoad", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xLibraryLoad::Type() const {
    return TypeRecord();
}

namespace {
struct RegisterFrameworkTypes {
    RegisterFrameworkTypes() {
        RegisterExceptionType(xGeneral::TypeRecord());
        RegisterExceptionType(xOutOfMemory::TypeRecord());
        RegisterExceptionType(xLibraryLoad::TypeRecord());
    }
} g_register;
} // namespace
