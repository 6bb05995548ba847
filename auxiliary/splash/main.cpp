/*
 * Passes the platform's entry point on to WINMAIN, result and all.
 */
#include "splash.h"
#include "win16/program.h"

int WinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int cmdShow) {
    return WINMAIN(inst, prevInst, cmdLine, cmdShow);
}
