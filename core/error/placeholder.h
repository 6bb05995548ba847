// Placeholders of message texts: "%%" followed by one digit.
#pragma once

#include <string>

// Replaces the first "%%n", searching from the left, by replacement; false when there is none.
bool FillPlaceholder(std::string& text, const char* replacement, int n);
