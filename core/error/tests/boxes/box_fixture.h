// A client for box tests: application, profile file, transcript and answers in a temporary
// directory, and the headless presenter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/module/registry.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "testing/support/dirs.h"
#include "testing/support/transcript.h"
#include "win16/kernel.h"
#include "win16/module.h"

// The application and the profile object are registered globally for the length of one test, so a
// box finds them without being handed either.
class BoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        iniDos_ = dir_.Dos("vl1.ini");
        transcript_ = dir_.Host("transcript.jsonl");
        setenv("WIN16_TRANSCRIPT", transcript_.c_str(), 1);
        setenv("WIN16_PRESENTER", "headless", 1);
        // A test that never calls Answers must run without a script, whatever the environment held
        // before.
        unsetenv("WIN16_ANSWERS");
        app_ = std::make_unique<cApplication>("VL1", Win16ProgramInstance(), "");
        SetApplication(app_.get());
        SetInstance(Win16ProgramInstance());
        ini_ = std::make_unique<cIniFile>(iniDos_.c_str());
        SetIniFile(ini_.get());
    }

    void TearDown() override {
        // Both registrations are cleared first, because the objects behind them are destroyed in
        // the next lines.
        SetIniFile(nullptr);
        SetApplication(nullptr);
        ini_.reset();
        app_.reset();
        unsetenv("WIN16_TRANSCRIPT");
        unsetenv("WIN16_ANSWERS");
    }

    // The answers of the next boxes, in order.
    void Answers(std::initializer_list<std::string> answers) {
        // Each call writes a file of its own (answers1, answers2), so a second script in one test
        // has a new path.
        std::string path = dir_.Host("answers" + std::to_string(++scripts_));
        std::ofstream out(path);
        for (auto& a : answers)
            out << a << "\n";
        // The stream closes when this helper returns, so the lines are on disk before the test
        // opens a box.
        setenv("WIN16_ANSWERS", path.c_str(), 1);
    }

    // A null value deletes the key, which is how tests make a setting missing.
    void SetBrnDbg(const char* key, const char* value) {
        ASSERT_TRUE(WritePrivateProfileString("BRNDBG", key, value, iniDos_.c_str()));
    }

    std::vector<nlohmann::json> Transcript() const { return kittest::ReadTranscript(transcript_); }

    static nlohmann::json Json(const char* text) { return nlohmann::json::parse(text); }

    std::unique_ptr<cApplication> app_;
    std::unique_ptr<cIniFile> ini_;
    kittest::TempDir dir_{"errbox"};
    std::string iniDos_;
    std::string transcript_;
    int scripts_ = 0;
};
