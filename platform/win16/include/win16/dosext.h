// DOS run-time services for the installing programs: starting a program and waiting for it,
// file attributes, and the host mode of a file. Paths are DOS paths.
#pragma once

#include "win16/types.h"

// spawnv: runs the program at path (resolved against the current directory, never along a
// search path) with the argument vector argv (argv[0] is replaced by the program's own name,
// the list ends with a null) in the current directory. P_WAIT waits for it and returns its
// exit code (128 + n when signal n ended it), -1 when it could not be started.
inline constexpr int P_WAIT = 0;
int dos_spawnv(int mode, const char* path, const char* const* argv);

// The DOS attributes of a file or directory (_A_RDONLY when the owner may not write it, judged
// by the mode bits for every user; _A_SUBDIR, else _A_ARCH): 0, or 2 when it does not exist.
unsigned _dos_getfileattr(const char* path, unsigned* attrib);
// Sets or clears the read-only attribute (the write bits of the mode): 0, or 2.
unsigned _dos_setfileattr(const char* path, unsigned attrib);
// Gives the file "to" the host mode (permission bits) of the file "from": 0 or -1.
int dos_copymode(const char* from, const char* to);
