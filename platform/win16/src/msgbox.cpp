// Message boxes, written to stderr and answered OK until the presenter shows them.
#include "win16/msgbox.h"

#include <cstdio>

int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    return IDOK;
}
