/*
 * Reads and writes INI entries through the profile functions, passing the path with each call and
 * keeping no contents in between. Methods return 1 for success and 0 otherwise.
 */
#include "framework/inifile.h"

#include <string>

#include "win16/kernel.h"

DEFINE_CLASS_IDENTITY(cIniFile, cObject)

cIniFile::cIniFile(const char* dosPath) : path_(dosPath) {}

int16_t cIniFile::GetString(const char* section, const char* key, cString& result) const {
    int n =
        GetPrivateProfileString(section, key, "", result.Buffer(), result.Capacity(), path_.Text());
    result.SetLength(n);
    return n != 0 ? 1 : 0;
}

int16_t cIniFile::GetInt(const char* section, const char* key, int32_t& result) const {
    auto v = static_cast<int16_t>(GetPrivateProfileInt(section, key, -1, path_.Text()));
    // The default -1 marks a missing key; result then keeps the value the caller put there.
    if (v == -1) return 0;
    result = v;
    return 1;
}

int16_t cIniFile::WriteString(const char* section, const char* key, const char* value) const {
    return WritePrivateProfileString(section, key, value, path_.Text()) ? 1 : 0;
}

int16_t cIniFile::WriteInt(const char* section, const char* key, int32_t value) const {
    return WriteString(section, key, std::to_string(value).c_str());
}
