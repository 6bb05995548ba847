// The DCB's settings as termios flags (internal).
#pragma once

#include <termios.h>

#include "win16/comm.h"

namespace win16 {

// Fills t from d on top of raw mode; 0, or IE_BAUDRATE, IE_BYTESIZE, IE_DEFAULT.
int DcbToTermios(const DCB& d, termios& t);

} // namespace win16
