// yInitializationFile: keyed access to WIN.INI or to one private profile file.
#pragma once

#include <cstdint>

#include "framework/object.h"
#include "framework/strings.h"

class yInitializationFile : public cObject {
public:
    // privateFile 0 selects WIN.INI, any other value the file named by SetFileName.
    explicit yInitializationFile(int16_t privateFile);
    ~yInitializationFile() override;

    void SetFileName(const cFileSpec& file);
    const cFileSpec& FileName() const { return file_; }
    bool UsesSystemProfile() const { return useSystemProfile_ != 0; }

    // 1 found, 0 not found (missing key or empty value; the result is then empty).
    int16_t GetString(const cString& section, const cString& key, cString& result) const;
    // 1 found, 0 not found (missing, -1 or 65535; the result is then unchanged).
    int16_t GetInt(const cString& section, const cString& key, int32_t* result) const;
    int16_t WriteString(const cString& section, const cString& key, const cString& value) const;
    int16_t WriteInt(const cString& section, const cString& key, int32_t value) const;
    // 1 when at least one key was listed; the list is left as it was otherwise.
    int16_t GetKeys(const cString& section, cStringList& list) const;
    int16_t WriteEmpty(const cString& section, const cString& key) const;
    int16_t DeleteKey(const cString& section, const cString& key) const;
    int16_t DeleteSection(const cString& section) const;

    // Key lists are read in attempts of 1024 characters more each, up to this many characters.
    static constexpr int kMaxKeyList = 64 * 1024;

    DECLARE_CLASS_IDENTITY()

private:
    int ReadString(const char* section, const char* key, const char* def, char* buf,
                   int size) const;
    int16_t Write(const char* section, const char* key, const char* value) const;

    int16_t useSystemProfile_;
    cFileSpec file_;
};
