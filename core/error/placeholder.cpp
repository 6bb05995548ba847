/*
 * Builds the mark "%%n" and replaces its leftmost occurrence in place; a null replacement deletes
 * the mark.
 */
#include "core/error/placeholder.h"

bool FillPlaceholder(std::string& text, const char* replacement, int n) {
    if (n < 0 || n > 9) return false;
    std::string mark = "%%";
    mark += static_cast<char>('0' + n);
    size_t at = text.find(mark);
    if (at == std::string::npos) return false;
    text.replace(at, mark.size(), replacement ? replacement : "");
    return true;
}
