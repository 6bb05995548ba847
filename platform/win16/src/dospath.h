// Mapping of DOS paths onto host paths (internal to the platform).
#pragma once

#include <string>

namespace win16 {

// Resolves a DOS path ("C:\VELTRIN\VL1.INI", "vl1.ini", "..\x") to a host path. Existing
// components are matched case-insensitively; a missing last component keeps its spelling.
// Returns false when the drive is not mapped or a directory on the way does not exist.
bool DosToHost(const std::string& dos, std::string& host);

// The DOS form of a host path, through the drive whose host directory holds it.
std::string HostToDos(const std::string& host);

// The user's directory of the platform: $XDG_RUNTIME_DIR/win16, else /tmp/win16-<uid>.
std::string RuntimeDirHost();
// Why dir is not the user's own directory (owned by the user, writable by nobody else, not a
// link), or "" when it is; a missing one is made with mode 0700.
std::string PrivateDirFault(const std::string& dir);
// Why the runtime directory, or the default Windows directory inside it, is refused (said once
// on the debugger output with the settings that avoid it), or "". A Windows directory named by
// WIN16_WINDIR is not judged.
std::string RuntimeDirFault();
std::string WindowsDirFault();
// Whether host lies in the Windows directory while that is refused.
bool InRefusedWindowsDir(const std::string& host);
// The host directory of the Windows directory and of the program directory.
std::string WindowsDirHost();
std::string ProgramDirHost();

} // namespace win16

namespace win16 {
unsigned CurrentDrive(); // 0 = A:
bool SetCurrentDrive(unsigned drive);
bool SetCurrentDir(const std::string& dos);
std::string CurrentDirDos();
} // namespace win16
