// The framework's byte stream: a length, a position and reads from it.
#pragma once

#include <cstdint>

#include "framework/object.h"

class cStream : public cObject {
public:
    virtual uint32_t Length() = 0;
    virtual void SetPosition(uint32_t position) = 0;
    // Reads up to n bytes at the position and moves past them; the count read.
    virtual uint32_t Read(void* buffer, uint32_t n) = 0;
};
