// The desktop: the directory through which the processes of one user share window handles,
// top-level windows and registered message names (internal).
//
// WIN16_DESKTOP       the directory (default <runtime dir>/win16/desktop); it must belong to
//                     the user and be writable by nobody else, or it is refused
// WIN16_SEND_TIMEOUT  milliseconds a SendMessage to another process waits (default 5000)
#pragma once

#include <string>

#include "win16/types.h"

namespace win16 {

class WindowTable;

// The shared window table once the process has joined its desktop; null when the directory
// was refused (the process then keeps its windows to itself; DesktopError tells why).
WindowTable* DesktopWindows();
const char* DesktopError();

// A message number for name shared by every process of the desktop; 0 when there is none.
UINT DesktopRegisterMessage(const std::string& name);

// This process's task handle, and the instance handle of an older running instance of the
// same program (0 when there is none).
WORD DesktopTask();
HINSTANCE DesktopPreviousInstance();

} // namespace win16
