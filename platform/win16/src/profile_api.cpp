// The profile functions: DOS file names over the profile engine.
#include <cstring>
#include <string>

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

} // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size,
                            LPCSTR file) {
    std::string host;
    if (!ProfilePath(file, host)) return CopyDefault(def, buf, size);
    return win16::profile::GetString(host, section, key, def, buf, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int def, LPCSTR file) {
    std::string host;
    if (!ProfilePath(file, host)) return static_cast<UINT>(def);
    return static_cast<UINT>(win16::profile::GetInt(host, section, key, def));
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    std::string host;
    if (!ProfilePath(file, host)) {
        g_error = std::string("cannot find the directory of ") + (file ? file : "(no file)");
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
