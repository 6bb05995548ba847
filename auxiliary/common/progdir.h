// The program directory as the auxiliary programs find it from their own file.
#pragma once

#include <string>

#include "win16/types.h"

namespace aux {

// The directory part of a DOS path: cut at the last "\" or ":", keeping a "\" right after a
// drive's ":" ("C:\" stays a root, "C:X.EXE" gives "C:"); "" without either.
std::string DirectoryOf(const std::string& path);

// The directory of the module's file; its parent when that is the staging directory UPGRADE,
// so a program started from UPGRADE works on the program directory above it. "" when unknown.
std::string ProgramDirectory(HINSTANCE inst);

// dir + "\" + name, without doubling the separator after "C:\" or "C:".
std::string Join(const std::string& dir, const std::string& name);

// Makes dir's drive the current drive and dir its current directory: true on success.
bool EnterDirectory(const std::string& dir);

} // namespace aux
