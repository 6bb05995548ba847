/*
 * Supplies default identity for objects: equality, order and hash all come from the address, so
 * they agree with each other but the order means nothing beyond the current run.
 */
#include "framework/object.h"

cObject::~cObject() = default;

int cObject::IsEqual(const cObject* other) const {
    return other == this ? 1 : 0;
}

int cObject::Compare(const cObject* other) const {
    if (other == this) return 0;
    return reinterpret_cast<uintptr_t>(this) < reinterpret_cast<uintptr_t>(other) ? -1 : 1;
}

uint32_t cObject::Hash() const {
    // The shift drops low bits that alignment tends to leave zero.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 3);
}

const cClassRecord* cObject::ClassRecord() {
    static const cClassRecord rec{"cObject", nullptr};
    return &rec;
}

cObject* cObject::IsA(const cClassRecord* rec) {
    return rec == ClassRecord() ? this : nullptr;
}

const cClassRecord* cObject::ClassId() const {
    return ClassRecord();
}
