/*
 * Reads, writes, lists and deletes profile entries through the Windows profile calls. A flag fixed
 * at construction sends each call either to WIN.INI or to the private file, whose name must be set
 * before the first access. Strings and key lists are read through ReadString, and all changes go
 * through Write, where null arguments mean deletion.
 */
#include "core/settings/inifile.h"

#include <string>

#include "win16/kernel.h"

DEFINE_CLASS_IDENTITY(yInitializationFile, cObject)

yInitializationFile::yInitializationFile(int16_t privateFile)
    : useSystemProfile_(privateFile == 0 ? 1 : 0) {}

yInitializationFile::~yInitializationFile() = default;

void yInitializationFile::SetFileName(const cFileSpec& file) {
    file_ = file;
}

// Returns the characters copied, without the final null. A null key asks for the section's key
// names, each ended by a null.
int yInitializationFile::ReadString(const char* section, const char* key, const char* def,
                                    char* buf, int size) const {
    if (useSystemProfile_) return GetProfileString(section, key, def, buf, size);
    return GetPrivateProfileString(section, key, def, buf, size, file_.Text());
}

int16_t yInitializationFile::Write(const char* section, const char* key, const char* value) const {
    BOOL ok = useSystemProfile_ ? WriteProfileString(section, key, value)
                                : WritePrivateProfileString(section, key, value, file_.Text());
    return ok ? 1 : 0;
}

int16_t yInitializationFile::GetString(const cString& section, const cString& key,
                                       cString& result) const {
    // With an empty default, a missing key and an empty value both give length 0. A value longer
    // than the buffer is cut and still counts as found.
    int n = ReadString(section.Text(), key.Text(), "", result.Buffer(), result.Capacity());
    result.SetLength(n);
    return n != 0 ? 1 : 0;
}

int16_t yInitializationFile::GetInt(const cString& section, const cString& key,
                                    int32_t* result) const {
    UINT raw = useSystemProfile_
                   ? GetProfileInt(section.Text(), key.Text(), -1)
                   : GetPrivateProfileInt(section.Text(), key.Text(), -1, file_.Text());
    // Narrowing to 16 bits makes 40000 read as -25536 and 65535 as -1, the value that stands for a
    // missing key.
    auto v = static_cast<int16_t>(raw);
    if (v == -1) return 0;
    if (result) *result = v;
    return 1;
}

int16_t yInitializationFile::WriteString(const cString& section, const cString& key,
                                         const cString& value) const {
    return Write(section.Text(), key.Text(), value.Text());
}

// Writes all 32 bits, but GetInt returns only values that fit 16, and a stored -1 reads back as
// not found.
int16_t yInitializationFile::WriteInt(const cString& section, const cString& key,
                                      int32_t value) const {
    return Write(section.Text(), key.Text(), std::to_string(value).c_str());
}

int16_t yInitializationFile::WriteEmpty(const cString& section, const cString& key) const {
    return Write(section.Text(), key.Text(), "");
}

int16_t yInitializationFile::DeleteKey(const cString& section, const cString& key) const {
    return Write(section.Text(), key.Text(), nullptr);
}

int16_t yInitializationFile::DeleteSection(const cString& section) const {
    return Write(section.Text(), nullptr, nullptr);
}

int16_t yInitializationFile::GetKeys(const cString& section, cStringList& list) const {
    cDynString keys(1024);
    int count = 0;
    bool cut = false;
    for (int i = 1;; ++i) {
        int cap = i * 1024;
        keys.SetCapacity(cap);
        count = ReadString(section.Text(), nullptr, nullptr, keys.Buffer(), cap);
        // A list that does not fit is cut to cap - 2 characters, so only a smaller count proves it
        // complete. For 3000 characters, caps 1024 and 2048 are full and 3072 ends the loop.
        if (count < cap - 2) break;
        if (cap >= kMaxKeyList) {
            cut = true; // still cut at the bound: keep the keys that came whole
            break;
        }
    }
    if (count <= 0) return 0;
    if (cut) {
        // Drops the partial name at the end by stepping back to the null that closes the last
        // whole key.
        while (count > 0 && keys.Text()[count - 1] != '\0')
            --count;
        if (count == 0) return 0;
    }
    keys.SetLength(count);
    list.Split(keys, '\0');
    return list.Count() > 0 ? 1 : 0;
}
