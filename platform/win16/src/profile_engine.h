// Profile (INI) files on host paths, with the Windows 3.1 call semantics.
//
// Sections and keys match case-insensitively (ASCII), names and values are trimmed of blanks,
// the first matching section and key win, lines whose first non-blank character is ";" are
// comments. Files are bytes; nothing is cached, every call reads the file afresh.
#pragma once

#include <string>

namespace win16::profile {

// Copies the value of `key` in `section` into `buf` (cut to size-1 characters plus NUL) and
// returns the count copied. A missing file, section or key copies `def` (null reads as "").
// A null key lists the section's key names, a null section the section names: each name ends
// in a NUL, the list in a further NUL; a list that does not fit is cut and returns size-2.
int GetString(const std::string& path, const char* section, const char* key, const char* def,
              char* buf, int size);

// The value read as a signed decimal, truncated to 16 bits (0..65535). A value without digits
// gives 0; a missing key gives `def` truncated likewise.
int GetInt(const std::string& path, const char* section, const char* key, int def);

// Sets `key` to `value`, creating the file and the section when missing. A null value deletes
// the key, a null key deletes the whole section. Every other byte of the file is kept. Returns
// false, with the reason in LastWriteError(), when the write is refused or fails; the file is
// then untouched.
bool WriteString(const std::string& path, const char* section, const char* key, const char* value);

// The reason of the last refused or failed write; "" after a successful one.
const char* LastWriteError();

} // namespace win16::profile
