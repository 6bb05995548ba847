// KERNEL: tick count, modules, libraries, resources, profile files.
#pragma once

#include "win16/types.h"

DWORD GetTickCount();
DWORD GetCurrentTime();

// Tasks and programs. WinExec starts a program of the program directory (or of the DOS path
// it names) or the program a .pif file names; it returns a value above 32, or 2 (not found),
// 5 (access denied), 11 (not a program) or 0 (out of resources).
HTASK GetCurrentTask();
UINT WinExec(LPCSTR cmdLine, UINT cmdShow);

// Modules and libraries. LoadLibrary returns a handle of 32 or more, or an error code below 32.
HINSTANCE LoadLibrary(LPCSTR name);
void FreeLibrary(HINSTANCE inst);
FARPROC GetProcAddress(HINSTANCE inst, LPCSTR name);
HMODULE GetModuleHandle(LPCSTR name);
int GetModuleFileName(HINSTANCE inst, LPSTR buf, int size);
int LoadString(HINSTANCE inst, UINT id, LPSTR buf, int size);

// Resources: FindResource gives a handle to the raw bytes of a resource of the module's table.
HANDLE FindResource(HINSTANCE inst, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HINSTANCE inst, HANDLE res);
const BYTE* LockResource(HINSTANCE inst, HANDLE res);

inline constexpr WORD RT_STRING = 6;

// Profile files.
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size);
UINT GetProfileInt(LPCSTR section, LPCSTR key, int def);
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size,
                            LPCSTR file);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int def, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
UINT GetWindowsDirectory(LPSTR buf, UINT size);

// The reason of the last refused profile write, for a clear message (platform extension).
LPCSTR GetProfileWriteError();

void OutputDebugString(LPCSTR text);

// Conventional DOS memory: the high word of the result is the block's segment, the low word
// its selector; 0 when the memory is exhausted.
DWORD GlobalDosAlloc(DWORD bytes);
UINT GlobalDosFree(UINT selector);
