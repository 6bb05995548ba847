// Profile (INI) files on host paths, with the Windows 3.1 call semantics.
//
// Sections and keys match case-insensitively (ASCII), names and values are trimmed of blanks
// and end at a NUL byte, the first matching section and key win, lines whose first non-blank
// character is ";" are comments. Reads come from a parsed copy that is checked against the
// file on every call; writes replace the file atomically under a lock of that file.
#pragma once

#include <string>

namespace win16::profile {

// Copies the value of `key` in `section` into `buf` (cut to size-1 characters plus NUL) and
// returns the count copied. A missing file, section or key copies `def` (null reads as "").
// A null key lists the section's key names, a null section the section names: each name ends
// in a NUL, the list in a further NUL; a list that does not fit is cut and returns size-2.
// `found`, when given, tells whether the file exists as a regular file.
int GetString(const std::string& path, const char* section, const char* key, const char* def,
              char* buf, int size, bool* found = nullptr);

// The value read as a signed decimal, truncated to 16 bits (0..65535). A value without digits
// gives 0; a missing key gives `def` truncated likewise.
int GetInt(const std::string& path, const char* section, const char* key, int def,
           bool* found = nullptr);

// Sets `key` to `value`, creating the file and the section when missing. A null value deletes
// the key (every line of it in the section), a null key deletes the section (every section of
// that name). Every other byte of the file is kept. A symbolic link is followed and the file
// it names is replaced. Returns false, with the reason in LastWriteError(), when the write is
// refused (bad names, a read-only file, a file with several hard links, a lock held too long)
// or fails; the file is then untouched.
bool WriteString(const std::string& path, const char* section, const char* key, const char* value);

// The reason of the last refused or failed write; "" after a successful one.
const char* LastWriteError();

// How long a write waits for another writer of the same file before it fails, in ms (5000
// unless changed).
void SetLockWait(int ms);

} // namespace win16::profile
