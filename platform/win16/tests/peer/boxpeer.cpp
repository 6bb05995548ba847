// BOXPEER.EXE: shows one system message box, as a program of its own would. Its command tail
// is the box's type (a number, as C reads it) and its text; the caption is "Question". It
// prints "result N" with the box's result.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win16/msgbox.h"
#include "win16/program.h"
#include "win16/user.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR cmdLine, int) {
    std::string tail = cmdLine ? cmdLine : "";
    char* end = nullptr;
    unsigned long type = std::strtoul(tail.c_str(), &end, 0);
    std::string text = end && *end ? end + 1 : "";
    int result = MessageBox(0, text.c_str(), "Question", static_cast<UINT>(type));
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return 0;
}
