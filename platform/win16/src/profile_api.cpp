// The profile functions: DOS file names over the profile engine.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dospath.h"
#include "profile_engine.h"
#include "win16/kernel.h"

namespace {

std::string g_error;

// A bare file name means a file in the Windows directory, as on Windows.
bool ProfilePath(LPCSTR file, std::string& host) {
    if (!file || !*file) return false;
    if (!std::strpbrk(file, "\\/:")) {
        host = win16::WindowsDirHost() + "/" + file;
        std::string found;
        if (win16::DosToHost(win16::HostToDos(host), found)) host = found;
        return true;
    }
    return win16::DosToHost(file, host);
}

int CopyDefault(LPCSTR def, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    std::string d = def ? def : "";
    int n = std::min<int>(static_cast<int>(d.size()), size - 1);
    std::memcpy(buf, d.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return n;
}

// Names that do not depend on the current drive or directory: a bare name or "X:\...".
bool Absolute(LPCSTR file) {
    if (!std::strpbrk(file, "\\/:")) return true;
    return std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':' &&
           (file[2] == '\\' || file[2] == '/');
}

// Reads resolve such a name once and keep its host path while the file is found there; a name
// whose file has gone is resolved afresh. `read(host, &found)` reads the file at host.
template <class Read>
auto ReadProfile(LPCSTR file, Read read) -> std::optional<decltype(read("", nullptr))> {
    static std::vector<std::pair<std::string, std::string>> names; // DOS name, host path
    if (!file || !*file) return std::nullopt;
    bool found = false;
    auto known =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == file; });
    // A refused Windows directory's files read as missing.
    auto readChecked = [&](const std::string& host, bool* found) {
        if (win16::InRefusedWindowsDir(host)) return read("", found);
        return read(host, found);
    };
    if (known != names.end()) {
        auto result = readChecked(known->second, &found);
        if (found) return result;
        names.erase(known);
    }
    std::string host;
    if (!ProfilePath(file, host)) return std::nullopt;
    auto result = readChecked(host, &found);
    if (found && Absolute(file)) {
        if (names.size() >= 8) names.erase(names.begin());
        names.emplace_back(file, host);
    }
    return result;
}

} // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size,
                            LPCSTR file) {
    auto n = ReadProfile(file, [&](const std::string& host, bool* found) {
        return win16::profile::GetString(host, section, key, def, buf, size, found);
    });
    return n ? *n : CopyDefault(def, buf, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int def, LPCSTR file) {
    auto n = ReadProfile(file, [&](const std::string& host, bool* found) {
        return win16::profile::GetInt(host, section, key, def, found);
    });
    return static_cast<UINT>(n ? *n : def);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    std::string host;
    if (!ProfilePath(file, host)) {
        g_error = std::string("cannot find the directory of ") + (file ? file : "(no file)");
        return FALSE;
    }
    if (win16::InRefusedWindowsDir(host)) {
        g_error = "the Windows directory " + win16::WindowsDirHost() + " is refused (" +
                  win16::WindowsDirFault() + ")";
        return FALSE;
    }
    bool ok = win16::profile::WriteString(host, section, key, value);
    g_error = ok ? "" : win16::profile::LastWriteError();
    return ok ? TRUE : FALSE;
}

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size) {
    return GetPrivateProfileString(section, key, def, buf, size, "WIN.INI");
}

UINT GetProfileInt(LPCSTR section, LPCSTR key, int def) {
    return GetPrivateProfileInt(section, key, def, "WIN.INI");
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileString(section, key, value, "WIN.INI");
}

UINT GetWindowsDirectory(LPSTR buf, UINT size) {
    std::string dos = win16::HostToDos(win16::WindowsDirHost());
    if (!buf || size == 0) return static_cast<UINT>(dos.size());
    if (dos.size() >= size) {
        buf[0] = 0;
        return static_cast<UINT>(dos.size() + 1); // the size needed
    }
    std::memcpy(buf, dos.c_str(), dos.size() + 1);
    return static_cast<UINT>(dos.size());
}

LPCSTR GetProfileWriteError() {
    return g_error.c_str();
}
