// yFrameModule: the module object of the core library's own instance.
#pragma once

#include "framework/module.h"

class yFrameModule : public cModule {
public:
    explicit yFrameModule(HINSTANCE instance) : cModule(instance) {}
    ~yFrameModule() override;
};
