/*
 * Finds a resource on first use and remembers its data until Free. Locks are merely counted:
 * Unlock does not release the data, and Free forgets it whatever the count, after which Load finds
 * it again.
 */
#include "framework/resource.h"

DEFINE_CLASS_IDENTITY(cResource, cObject)

cResource::cResource(const cModule& module, uint16_t type, uint16_t id)
    : instance_(module.Instance()), type_(type), id_(id) {}

cResource::~cResource() {
    Free();
}

bool cResource::Load() {
    if (data_) return true;
    HANDLE h = ::FindResource(instance_, MAKEINTRESOURCE(id_), MAKEINTRESOURCE(type_));
    if (!h) return false;
    data_ = LockResource(instance_, h);
    size_ = data_ ? SizeofResource(instance_, h) : 0;
    return data_ != nullptr;
}

const BYTE* cResource::Lock() {
    if (!Load()) return nullptr;
    ++locks_;
    return data_;
}

void cResource::Unlock() {
    if (locks_ > 0) --locks_;
}

void cResource::Free() {
    data_ = nullptr;
    size_ = 0;
    locks_ = 0;
}
