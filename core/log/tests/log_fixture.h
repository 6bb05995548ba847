// A log on a file of a temporary directory, with its profile registered.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/log/log.h"
#include "core/module/registry.h"
#include "core/sched/tests/sched_fixture.h"
#include "framework/inifile.h"

namespace logtest {

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("vl1.ini", "[BRNDBG]\r\nTIMESTAMP=" + std::to_string(Timestamp()) + "\r\n");
        ini_ = std::make_unique<cIniFile>(dir_.Dos("vl1.ini").c_str());
        SetIniFile(ini_.get());
        yLog::DisableAll();
        yLog::EnableCategory(10);
        log_ = std::make_unique<yLog>(cFileSpec(dir_.Dos("vl1.log").c_str()));
        log_->On();
    }
    void TearDown() override {
        log_.reset();
        yLog::DisableAll();
        SetIniFile(nullptr);
    }
    virtual int Timestamp() const { return 0; }

    // The log file's bytes, after the log let go of it.
    std::string Bytes() {
        log_->Close();
        std::ifstream in(dir_.Host() + "/vl1.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    schedtest::TempDir dir_;
    std::unique_ptr<cIniFile> ini_;
    std::unique_ptr<yLog> log_;
};

} // namespace logtest
