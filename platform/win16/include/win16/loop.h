// Extensions of this platform for the message loop: descriptor watches and waiting.
#pragma once

#include "win16/types.h"

inline constexpr DWORD WAIT_FOREVER = 0xFFFFFFFFu;

// Called from the loop when a watched descriptor is ready; usually posts a message.
using FdCallback = void (*)(int fd, short revents, void* context);

// Watches a host descriptor (poll events) from the message loop; 0 on success.
int Win16WatchFd(int fd, short events, FdCallback callback, void* context);
void Win16UnwatchFd(int fd);

// Blocks until a message can be retrieved, a watched descriptor is ready, a timer is due or
// timeoutMs has passed. Returns at once when a message is already waiting.
void Win16Wait(DWORD timeoutMs);

// True when a posted message, a quit request or a due timer waits.
bool Win16MessageReady();

// The parameter given to CreateWindow, for the window procedure's WM_CREATE.
LPVOID GetWindowCreateParam(HWND hwnd);
