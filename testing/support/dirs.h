// Temporary directories for tests, and program directories of their own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/support/run.h"

namespace kittest {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "kit");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Host path of a file of the directory (the directory itself for "").
    std::string Host(const std::string& name = "") const;
    // The same as a DOS path on C:, the host root: C:\tmp\kit-xxxx\name.
    std::string Dos(const std::string& name = "") const;
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const; // "" when missing
    bool Exists(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The build's program directory (the one holding VL1.EXE and the libraries).
std::filesystem::path BuiltProgramDir();

// A program directory of its own: a copy of the built program directory's files in a temporary
// directory, which programs run from it see as drive `drive`:. They share a desktop directory
// of its own, so that they meet each other's windows and no other test's.
class ProgramDir : public TempDir {
public:
    explicit ProgramDir(char drive = 'D', const std::string& tag = "progdir");

    char Drive() const { return drive_; }
    // A file of the directory as the programs run from it name it: D:\VL1.INI.
    std::string DriveDos(const std::string& name = "") const;
    // The drive mapping, "WIN16_DRIVE_D=/tmp/...", for a program's environment.
    std::string DriveSetting() const;
    // The desktop setting, "WIN16_DESKTOP=/tmp/...", for a program's environment.
    std::string DesktopSetting() const;
    // Runs a program of the directory with the drive mapping, the desktop and the extra
    // NAME=value entries (which may replace them).
    RunResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, int timeoutMs = 60000) const;
    // Starts a program of the directory the same way, beside the test (see Child).
    std::unique_ptr<Child> Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env,
                                 const std::string& outputFile,
                                 const std::string& inputFile = "/dev/null") const;

private:
    char drive_;
    TempDir desktop_{"desktop"};
};

// The regular files under dirs (symbolic links not followed) that hold any of texts, leaving out
// the files named in skip (a run's own inputs).
std::vector<std::filesystem::path> FilesHolding(const std::vector<std::filesystem::path>& dirs,
                                                const std::vector<std::string>& texts,
                                                const std::vector<std::string>& skip = {});

} // namespace kittest
