// The edit control's geometry (internal), shared by its window procedure and the painter.
#pragma once

#include <string>
#include <vector>

#include "win16/types.h"

namespace win16 {

inline constexpr int kScrollBar = 17; // the width of a vertical bar, the height of a horizontal

struct EditLayout {
    RECT text{};         // the text's area, in the control's coordinates (its top left at 0, 0)
    RECT vbar{}, hbar{}; // empty without the scroll bar
    int lineHeight = 12, charWidth = 6;
    int lines = 1, shownLines = 1, longest = 0, shownColumns = 1;
    int firstLine = 0, firstColumn = 0; // kept inside 0 .. maxLine, 0 .. maxColumn
    int maxLine = 0, maxColumn = 0;
};

// The layout of an edit control of this process now; false when hwnd is none.
bool EditLayoutOf(HWND hwnd, EditLayout& out);
// The text's lines: broken at LF, a CR before it dropped.
std::vector<std::string> EditLines(const std::string& text);
// The thumb of a scroll bar: its start and length along the track between the two arrows.
void ScrollThumb(const RECT& bar, bool vertical, int pos, int max, int& start, int& length);

} // namespace win16
