// A client with a program directory, a Windows directory, a log and the box transcript, for
// the dial-up settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/error/tests/boxes/box_fixture.h"
#include "core/log/log.h"
#include "core/module/registry.h"
#include "framework/strings.h"
#include "testing/support/dirs.h"

namespace dialtest {

// The Windows directory is read once per process: one for the whole run, emptied per test.
inline const std::filesystem::path& WindowsDir() {
    static const kittest::TempDir dir("dialup-win");
    // Initialised after the directory exists and only on the first call, so the variable is set
    // once for the whole process.
    static const bool set = setenv("WIN16_WINDIR", dir.Host().c_str(), 1) == 0;
    (void)set;
    return dir.Path();
}

// Maps a host path to the form the client expects: /tmp/a/T.DB becomes C:\tmp\a\T.DB.
inline std::string DosOf(const std::filesystem::path& p) {
    std::string s = "C:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

class DialupTest : public BoxTest {
protected:
    void SetUp() override {
        // Runs before the base set-up, so the Windows directory is named and empty before the
        // client starts.
        for (auto& e : std::filesystem::directory_iterator(WindowsDir()))
            std::filesystem::remove_all(e.path());
        BoxTest::SetUp();
        progDir_ = std::make_unique<cDynString>(DosOf(Dir()).c_str());
        SetProgramDirectory(progDir_.get());
        // Leaves only the dial-up category (kLogCategoryDialup) enabled, so log checks see no
        // other lines.
        yLog::DisableAll();
        yLog::EnableCategory(12);
        log_ = std::make_unique<yLog>(cFileSpec(DosOf(Dir() / "vl1.log").c_str()));
        log_->On();
        SetLog(log_.get());
    }
    void TearDown() override {
        // The log is unregistered before it is destroyed, so that the registry holds no dangling
        // pointer.
        SetLog(nullptr);
        log_.reset();
        yLog::DisableAll();
        SetProgramDirectory(nullptr);
        BoxTest::TearDown();
    }
    void Put(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as empty; use fs::exists to tell the two apart.
    std::string Get(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Closes the log before reading it, so call it after the last action to be checked.
    std::string LogText() {
        log_->Close();
        return Get(Dir() / "vl1.log");
    }
    std::filesystem::path Win(const char* name) { return WindowsDir() / name; }
    const std::filesystem::path& Dir() const { return dir_.Path(); }

    // Owned here because the registry is handed a plain pointer; it must outlive the test body.
    std::unique_ptr<cDynString> progDir_;
    std::unique_ptr<yLog> log_;
};

} // namespace dialtest
