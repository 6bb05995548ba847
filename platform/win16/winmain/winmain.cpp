// The C entry of a program written with WinMain: the command tail, the show command WinExec
// passed, the instance and the previous instance.
#include <cstdlib>
#include <string>

#include "settings.h"
#include "win16/module.h"
#include "win16/program.h"
#include "win16/user.h"

int main(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i)
        tail += (i > 1 ? " " : "") + std::string(argv[i]);
    int show = SW_SHOWNORMAL;
    if (std::string s = win16::GetSetting(win16::Setting::CmdShow); !s.empty())
        show = std::atoi(s.c_str());
    HINSTANCE inst = Win16ProgramInstance();
    return WinMain(inst, Win16PreviousInstance(), tail.data(), show);
}
