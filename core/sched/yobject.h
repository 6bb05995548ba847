// yObject: the small common base of the core library's classes.
#pragma once

#include "framework/object.h"

class yObject : public cObject {
public:
    yObject() = default;
    ~yObject() override;
    DECLARE_CLASS_IDENTITY()
};
