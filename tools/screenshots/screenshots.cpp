// screenshots: draws the README's pictures with the platform's own renderer, in the free fonts:
//   SHOTS.EXE DIR     writes DIR/splash.png (the splash window) and DIR/box.png (a message box)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "splash.h"
#include "win16/module.h"
#include "win16/msgbox.h"
#include "win16/surface.h"

// Draws a message box and the splash window headlessly and leaves a picture of each in the given
// directory. The environment is set before the first window call; the box then takes its answer
// from a file and its picture, box-1.png, is renamed. The splash is made through InitApplication
// and InitInstance and saved explicitly. A missing picture sets status 1 but does not stop the
// rest.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: SHOTS.EXE DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string answers = dir + "/.answers";
    // The unnamed stream closes at the end of this statement, so the answer is written out before
    // the box opens.
    std::ofstream(answers) << "0\n";
    ::setenv("WIN16_PRESENTER", "headless", 1);
    ::setenv("WIN16_ANSWERS", answers.c_str(), 1);
    ::setenv("WIN16_SCREENSHOTS", dir.c_str(), 1);
    int status = 0;
    MessageBox(0, "A newer version of Veltrin is ready. Do you want to upgrade now?",
               "Veltrin Upgrade", MB_YESNO);
    std::remove(answers.c_str());
    if (std::rename((dir + "/box-1.png").c_str(), (dir + "/box.png").c_str()) != 0) {
        std::fprintf(stderr, "screenshots: the box was not drawn\n");
        status = 1;
    }
    ::unsetenv("WIN16_SCREENSHOTS");
    HINSTANCE inst = Win16ProgramInstance();
    HWND splash = InitApplication(inst) ? InitInstance(inst, SW_SHOW) : 0;
    if (!splash || !Win16SaveWindowPng(splash, (dir + "/splash.png").c_str())) {
        std::fprintf(stderr, "screenshots: the splash was not drawn\n");
        status = 1;
    }
    FreeResources();
    return status;
}
