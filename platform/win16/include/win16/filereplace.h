// Platform extension: replacing a file in one step.
#pragma once

// Renames the DOS file from onto to, replacing an existing to at once (a reader sees the old
// file or the new one, never neither); 0 on success, -1 otherwise (to is then unchanged).
int dos_replace(const char* from, const char* to);
