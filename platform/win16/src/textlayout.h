// Text layout of the fixed font metric (internal).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win16 {

// The lines of text at width pixels for characters of charWidth pixels; with wordBreak lines
// break between words (and inside a word wider than the line), else only at "\n".
std::vector<std::string> WrapText(const std::string& text, int charWidth, int width,
                                  bool wordBreak);
// The same with a measure of a line's width in pixels.
std::vector<std::string> WrapText(const std::string& text,
                                  const std::function<long(const std::string&)>& measure, int width,
                                  bool wordBreak);

} // namespace win16
