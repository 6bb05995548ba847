// Shared pieces of the scheduler tests: a temporary profile, a frozen clock, scripted chores.
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "core/module/registry.h"
#include "core/sched/chore.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "framework/window.h"
#include "testing/support/clock.h"
#include "testing/support/dirs.h"

namespace schedtest {

// A temporary directory, reachable as a DOS path on C:.
using TempDir = kittest::TempDir;

// A chore whose steps a test scripts; counts its runs and notes its deletion.
class ScriptChore : public yMsgChore {
public:
    using Step = std::function<void(ScriptChore&, int32_t data, uint16_t* status)>;
    explicit ScriptChore(Step step, bool* deleted = nullptr)
        : step_(std::move(step)), deleted_(deleted) {}
    ~ScriptChore() override {
        if (deleted_) *deleted_ = true;
    }
    int32_t Run(int32_t data, uint16_t* status) override {
        ++runs;
        lastData = data;
        step_(*this, data, status);
        return data;
    }
    void Cancelled() override {
        ++cancels;
        if (cancelled) ++*cancelled;
    }

    int runs = 0;
    int cancels = 0;
    int* cancelled = nullptr; // counts cancellations beyond the chore's life
    int32_t lastData = 0;

private:
    Step step_;
    bool* deleted_;
};

// Application, main window, profile and schedulers, with the clock frozen.
class SchedFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("vl1.ini", Profile());
        ini_ = new cIniFile(dir_.Dos("vl1.ini").c_str());
        SetIniFile(ini_);
        SetApplication(&app_);
        app_.SetMainWindow(&main_);
        CreateSchedulers(&app_);
    }
    void TearDown() override {
        DestroySchedulers(&app_);
        SetApplication(nullptr);
        SetIniFile(nullptr);
        delete ini_;
    }
    virtual std::string Profile() const { return "[Sched]\r\n"; }

    kittest::FrozenClock clock_;
    TempDir dir_{"schedtest"};
    cIniFile* ini_ = nullptr;
    cApplication app_{"t", 0, ""};
    cFrameWindow main_{"Veltrin"};
};

} // namespace schedtest
