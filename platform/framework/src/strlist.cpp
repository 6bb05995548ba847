/*
 * Looks up texts by id in string list resources. Such a resource holds a 16-bit count, then pairs
 * of signed id and offset from the resource's start, then the texts. The constructor checks the
 * whole table once, and Find and Get rely on that without checking again.
 */
#include "framework/strlist.h"

#include <cstring>
#include <string>

#include "win16/module.h"

DEFINE_CLASS_IDENTITY(cMultiStringList, cObject)

namespace {

uint16_t U16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct RegisterTypes {
    RegisterTypes() {
        RegisterExceptionType(xResourceNotFound::TypeRecord());
        RegisterExceptionType(xStringNotFound::TypeRecord());
    }
} g_register;

} // namespace

xResourceNotFound::xResourceNotFound(uint16_t type, uint16_t id)
    : xGeneral("resource " + std::to_string(id) + " of type " + std::to_string(type) +
               " not found") {}
const cExceptionType* xResourceNotFound::TypeRecord() {
    static const cExceptionType t{"xResourceNotFound", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xResourceNotFound::Type() const {
    return TypeRecord();
}

xStringNotFound::xStringNotFound(uint16_t list, int16_t id)
    : xGeneral("string " + std::to_string(id) + " not found in string list " +
               std::to_string(list)) {}
const cExceptionType* xStringNotFound::TypeRecord() {
    static const cExceptionType t{"xStringNotFound", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xStringNotFound::Type() const {
    return TypeRecord();
}

cMultiStringList::cMultiStringList(const cModule& module, uint16_t list) : list_(list) {
    data_ = module.FindResource(RT_STRINGLIST, list, &size_);
    if (!data_) throw xResourceNotFound(RT_STRINGLIST, list);
    auto bad = [&](const char* why) {
        return xGeneral("string list " + std::to_string(list) + " is malformed: " + why);
    };
    if (size_ < 2) throw bad("no count");
    count_ = U16(data_);
    // The table's end, and so the lowest valid text offset: 3 entries give 14. Computed as DWORD,
    // since the largest count would not fit in 16 bits.
    DWORD table = 2 + 4 * static_cast<DWORD>(count_);
    if (table > size_) throw bad("entry table past the end");
    for (int i = 0; i < count_; ++i) {
        uint16_t off = U16(data_ + 4 + 4 * i);
        // The NUL must lie inside the resource, because Get hands the text to Assign, which
        // measures it with strlen.
        if (off < table || off >= size_ || !std::memchr(data_ + off, 0, size_ - off))
            throw bad("text outside the resource");
        // Ids must rise strictly as signed numbers; the binary search in Find depends on it, and
        // duplicates are refused.
        if (i > 0 && IdAt(i - 1) >= IdAt(i)) throw bad("entries not sorted");
    }
}

int16_t cMultiStringList::IdAt(int i) const {
    return static_cast<int16_t>(U16(data_ + 2 + 4 * i));
}

int cMultiStringList::Find(int16_t id) const {
    // An empty list makes hi -1, so the loop is skipped and -1 returned.
    int lo = 0, hi = count_ - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int16_t v = IdAt(mid);
        if (v == id) return mid;
        if (v < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void cMultiStringList::Get(int16_t id, cString& s) const {
    int i = Find(id);
    if (i < 0) throw xStringNotFound(list_, id);
    s.Assign(reinterpret_cast<const char*>(data_ + U16(data_ + 4 + 4 * i)));
}

bool cModule::HasStringList(uint16_t list) const {
    return FindResource(RT_STRINGLIST, list, nullptr) != nullptr;
}

void cModule::LoadListString(uint16_t list, int16_t id, cString& s) const {
    // Checks the entire list on each call and throws if the list or the id is missing; for many
    // strings, keep one cMultiStringList.
    cMultiStringList(*this, list).Get(id, s);
}
