// cResource: one resource of a module: found, loaded, locked while read, freed with the object.
#pragma once

#include "framework/module.h"
#include "framework/object.h"

class cResource : public cObject {
public:
    cResource(const cModule& module, uint16_t type, uint16_t id);
    ~cResource() override;
    cResource(const cResource&) = delete;
    cResource& operator=(const cResource&) = delete;

    bool Load(); // finds and loads it; false when the module has no such resource
    bool IsLoaded() const { return data_ != nullptr; }
    const BYTE* Lock(); // the bytes (loading them first), or null
    void Unlock();
    void Free();
    DWORD Size() const { return size_; }
    uint16_t Type() const { return type_; }
    uint16_t Id() const { return id_; }
    DECLARE_CLASS_IDENTITY()

private:
    HINSTANCE instance_;
    uint16_t type_;
    uint16_t id_;
    const BYTE* data_ = nullptr;
    DWORD size_ = 0;
    int locks_ = 0;
};
