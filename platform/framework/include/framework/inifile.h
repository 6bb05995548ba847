// The framework's profile object on one file. Reads report not found for a missing key or an
// empty value (strings) and for -1 (integers).
#pragma once

#include "framework/object.h"
#include "framework/strings.h"

class cIniFile : public cObject {
public:
    explicit cIniFile(const char* dosPath);
    explicit cIniFile(const cFileSpec& file) : cIniFile(file.Text()) {}
    const char* Path() const { return path_.Text(); }

    // 1 found, 0 not found; the result is cut to its capacity minus one.
    int16_t GetString(const char* section, const char* key, cString& result) const;
    // 1 found, 0 not found (result left unchanged); values are 16-bit, sign-extended.
    int16_t GetInt(const char* section, const char* key, int32_t& result) const;
    int16_t WriteString(const char* section, const char* key, const char* value) const;
    int16_t WriteInt(const char* section, const char* key, int32_t value) const;
    DECLARE_CLASS_IDENTITY()

private:
    cFileSpec path_;
};
