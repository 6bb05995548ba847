/*
 * Gives tests scratch directories and runs programs from private copies of the built files.
 * ProgramDir builds on TempDir for its files and holds a second one for the desktop; Run and Start
 * both pass the two locations to the program as environment settings. FilesHolding stands apart
 * and searches directory trees for given texts.
 */
#include "testing/support/dirs.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kittest {

TempDir::TempDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory " + tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::Host(const std::string& name) const {
    return name.empty() ? path_.string() : (path_ / name).string();
}

std::string TempDir::Dos(const std::string& name) const {
    // The host path already starts with a slash, so /tmp/kit-ab/x becomes C:\tmp\kit-ab\x.
    std::string d = "C:" + Host(name);
    for (char& c : d)
        if (c == '/') c = '\\';
    return d;
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Also catches a failed open, such as a name in a subdirectory that does not exist.
    if (!out) throw std::runtime_error("cannot write " + Host(name));
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // A missing file and an empty one look the same here; Exists tells them apart.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempDir::Exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(path_ / name, ec);
}

fs::path BuiltProgramDir() {
    return KIT_PROGDIR;
}

// The base class has made the directory before the body copies into it. Only files directly in the
// build's directory are copied, not its subdirectories.
ProgramDir::ProgramDir(char drive, const std::string& tag)
    : TempDir(tag), drive_(static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) {
    // Copies, not links: a test may replace or change any of them without touching the build.
    for (const auto& e : fs::directory_iterator(BuiltProgramDir()))
        if (e.is_regular_file()) fs::copy_file(e.path(), Path() / e.path().filename());
}

std::string ProgramDir::DriveDos(const std::string& name) const {
    std::string d = std::string(1, drive_) + ":\\" + name;
    for (char& c : d)
        if (c == '/') c = '\\';
    return d;
}

std::string ProgramDir::DriveSetting() const {
    return std::string("WIN16_DRIVE_") + drive_ + "=" + Host();
}

std::string ProgramDir::DesktopSetting() const {
    return "WIN16_DESKTOP=" + desktop_.Host();
}

RunResult ProgramDir::Run(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int timeoutMs) const {
    std::vector<std::string> all{DriveSetting(), DesktopSetting()};
    // The caller's entries go last because they may replace the two settings.
    all.insert(all.end(), env.begin(), env.end());
    return RunProgram(Host(program), args, all, timeoutMs);
}

std::vector<std::filesystem::path> FilesHolding(const std::vector<std::filesystem::path>& dirs,
                                                const std::vector<std::string>& texts,
                                                const std::vector<std::string>& skip) {
    std::vector<std::filesystem::path> found;
    for (const auto& dir : dirs) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            // is_regular_file follows links, so links need their own test. Names in skip are
            // compared with the bare file name, in whatever directory it lies.
            if (!e.is_regular_file() || e.is_symlink() ||
                std::find(skip.begin(), skip.end(), e.path().filename()) != skip.end())
                continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::string text(std::istreambuf_iterator<char>(f), {});
            // An empty text would be found in every file, so it is passed over. The first hit ends
            // the loop, which lists a file once per visit.
            for (const std::string& t : texts)
                if (!t.empty() && text.find(t) != std::string::npos) {
                    found.push_back(e.path());
                    break;
                }
        }
    }
    return found;
}

// The caller owns the child and should end it before this object, whose destructor removes the
// directory it runs from.
std::unique_ptr<Child> ProgramDir::Start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& env,
                                         const std::string& outputFile,
                                         const std::string& inputFile) const {
    std::vector<std::string> all{DriveSetting(), DesktopSetting()};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<Child>(Host(program), args, all, outputFile, inputFile);
}

} // namespace kittest
