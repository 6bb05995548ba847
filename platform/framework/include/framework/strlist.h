// String lists: resources of type 257 holding strings by string id.
//
// Layout: u16 count N; N entries (i16 string id, u16 offset of the text from the start),
// sorted by string id; the texts, each ended by a NUL; zeros up to a multiple of 16.
#pragma once

#include <cstdint>

#include "framework/exception.h"
#include "framework/module.h"
#include "framework/object.h"
#include "framework/strings.h"

// A resource the module does not hold.
class xResourceNotFound : public xGeneral {
public:
    xResourceNotFound(uint16_t type, uint16_t id);
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
};

// A string id the string list does not hold.
class xStringNotFound : public xGeneral {
public:
    xStringNotFound(uint16_t list, int16_t id);
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
};

class cMultiStringList : public cObject {
public:
    // Opens list of module; throws xResourceNotFound when it is missing and xGeneral when its
    // bytes are not a well-formed, sorted list.
    cMultiStringList(const cModule& module, uint16_t list);
    int Count() const { return count_; }
    bool Has(int16_t id) const { return Find(id) >= 0; }
    // The string into s (cut to its capacity); throws xStringNotFound when it is missing.
    void Get(int16_t id, cString& s) const;
    DECLARE_CLASS_IDENTITY()

private:
    int Find(int16_t id) const; // entry index by binary search, or -1
    int16_t IdAt(int i) const;
    uint16_t list_;
    const BYTE* data_ = nullptr;
    DWORD size_ = 0;
    int count_ = 0;
};
