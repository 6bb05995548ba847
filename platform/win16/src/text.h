// Case-insensitive text helpers of the platform (internal).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace win16 {

// Compares and lowers text one byte at a time with tolower, so the C locale decides which bytes
// fold.
inline bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline std::string ToLower(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char above 0x7F has to pass
    // through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace win16
