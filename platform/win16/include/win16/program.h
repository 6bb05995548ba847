// A program's entry and what the platform tells it about its instances (platform extension).
#pragma once

#include "win16/types.h"

// Defined by a program that links the platform's win16_winmain library, which calls it with
// the instance, the previous instance (non-zero while an older instance of the same program
// runs on this desktop), the command tail and the show command WinExec was given.
int WinMain(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int cmdShow);

// The previous instance, as WinMain receives it.
HINSTANCE Win16PreviousInstance();
// Why the desktop directory was refused; null when the process joined it.
LPCSTR Win16DesktopError();
// The process id of a program WinExec started with that result (0 when unknown), for
// Win16WaitChild and Win16ChildExited.
int Win16ExecPid(UINT result);
// Ends a program WinExec started, with everything it started in turn (its process group):
// asks them to end (SIGTERM), after graceMs forces them (SIGKILL), and returns once none is
// left; TRUE then, FALSE when pid is not such a program or some are still left 5 s later.
BOOL Win16EndProgram(int pid, DWORD graceMs);
