/*
 * Derives a program's directory from its module file name, splits and joins DOS paths, and makes a
 * directory current. ProgramDirectory cuts the file name with DirectoryOf and cuts once more when
 * the last component is the staging name, in any case. An unknown module gives "", which
 * EnterDirectory refuses.
 */
#include "progdir.h"

#include <cctype>

#include "win16/dos.h"
#include "win16/kernel.h"

namespace aux {

namespace {

bool IsStaging(const std::string& name) {
    static const char kStaging[] = "UPGRADE";
    if (name.size() != sizeof kStaging - 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != kStaging[i]) return false;
    return true;
}

} // namespace

std::string DirectoryOf(const std::string& path) {
    size_t cut = path.find_last_of("\\:");
    if (cut == std::string::npos) return "";
    if (path[cut] == '\\' && cut > 0 && path[cut - 1] == ':') return path.substr(0, cut + 1);
    if (path[cut] == ':') return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

std::string ProgramDirectory(HINSTANCE inst) {
    char file[260] = {};
    if (GetModuleFileName(inst, file, sizeof file) <= 0) return "";
    std::string dir = DirectoryOf(file);
    size_t cut = dir.find_last_of("\\:");
    std::string last = cut == std::string::npos ? dir : dir.substr(cut + 1);
    if (IsStaging(last)) dir = DirectoryOf(dir);
    return dir;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char end = dir.back();
    return end == '\\' || end == ':' ? dir + name : dir + "\\" + name;
}

bool EnterDirectory(const std::string& dir) {
    if (dir.empty()) return false;
    if (dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]))) {
        unsigned drive =
            static_cast<unsigned>(std::toupper(static_cast<unsigned char>(dir[0])) - 'A' + 1);
        if (dos_chdrive(drive) != 0) return false;
        // A bare "D:" means that drive's own current directory, so once the drive is changed there
        // is no path left to enter.
        if (dir.size() == 2) return true;
    }
    return dos_chdir(dir.c_str()) == 0;
}

} // namespace aux
