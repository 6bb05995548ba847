// ySubsystemInit: the base of subsystem initialisers.
#pragma once

#include <cstdint>

#include "framework/object.h"

// Keeps one 32-bit value, fixed at construction and readable through Value, and gives derived
// classes three virtual hooks to override.
class ySubsystemInit : public cObject {
public:
    explicit ySubsystemInit(int32_t value) : value_(value) {}
    ~ySubsystemInit() override;
    virtual void Hook1();
    virtual void Hook2();
    virtual int32_t Hook3(uint16_t a, uint16_t b, uint16_t c);
    int32_t Value() const { return value_; }
    DECLARE_CLASS_IDENTITY()

private:
    int32_t value_;
};
