// SPLASH.EXE: starts the client behind a splash window that closes itself after 4 seconds.
#pragma once

#include "win16/gdi.h"
#include "win16/user.h"

extern HINSTANCE hInst;
extern HFONT hBoldFont;
extern HFONT hNormalFont;

BOOL InitApplication(HINSTANCE inst);
HWND InitInstance(HINSTANCE inst, int cmdShow);
LRESULT MAINWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int WINMAIN(HINSTANCE inst, HINSTANCE prevInst, LPSTR cmdLine, int cmdShow);
// Frees the bitmap and the fonts.
void FreeResources();
