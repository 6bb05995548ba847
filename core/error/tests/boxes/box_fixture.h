// A client for box tests: application, profile file, transcript and answers in a temporary
// directory, and the headless presenter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/module/registry.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "win16/kernel.h"
#include "win16/module.h"

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("errbox-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        iniDos_ = "C:" + dir_.string() + "/vl1.ini";
        for (char& c : iniDos_)
            if (c == '/') c = '\\';
        transcript_ = (dir_ / "transcript.jsonl").string();
        setenv("WIN16_TRANSCRIPT", transcript_.c_str(), 1);
        setenv("WIN16_PRESENTER", "headless", 1);
        unsetenv("WIN16_ANSWERS");
        app_ = std::make_unique<cApplication>("VL1", Win16ProgramInstance(), "");
        SetApplication(app_.get());
        SetInstance(Win16ProgramInstance());
        ini_ = std::make_unique<cIniFile>(iniDos_.c_str());
        SetIniFile(ini_.get());
    }

    void TearDown() override {
        SetIniFile(nullptr);
        SetApplication(nullptr);
        ini_.reset();
        app_.reset();
        unsetenv("WIN16_TRANSCRIPT");
        unsetenv("WIN16_ANSWERS");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The answers of the next boxes, in order.
    void Answers(std::initializer_list<std::string> answers) {
        std::string path = (dir_ / ("answers" + std::to_string(++scripts_))).string();
        std::ofstream out(path);
        for (auto& a : answers)
            out << a << "\n";
        setenv("WIN16_ANSWERS", path.c_str(), 1);
    }

    void SetBrnDbg(const char* key, const char* value) {
        ASSERT_TRUE(WritePrivateProfileString("BRNDBG", key, value, iniDos_.c_str()));
    }

    std::vector<std::string> Transcript() const {
        std::vector<std::string> lines;
        std::ifstream in(transcript_);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    // The raw JSON value of a top-level field of a transcript line.
    static std::string Raw(const std::string& line, const std::string& field) {
        size_t at = line.find("\"" + field + "\":");
        if (at == std::string::npos) return "<missing>";
        at += field.size() + 3;
        int depth = 0;
        bool inString = false;
        size_t i = at;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0)
                break;
        }
        return line.substr(at, i - at);
    }

    static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

    std::unique_ptr<cApplication> app_;
    std::unique_ptr<cIniFile> ini_;
    std::filesystem::path dir_;
    std::string iniDos_;
    std::string transcript_;
    int scripts_ = 0;
};
