// DOS and C run-time services with their DOS meaning: paths are DOS paths (drive letters,
// backslashes, case-insensitive components), mapped onto host directories by the platform.
#pragma once

#include <cstdio>
#include <ctime>

#include "win16/types.h"

// Files and directories.
std::FILE* dos_fopen(const char* path, const char* mode);
int dos_remove(const char* path);
int dos_rename(const char* from, const char* to);
int dos_access(const char* path, int mode); // mode 0 exists, 2 write, 4 read; 0 or -1
int dos_mkdir(const char* path);
int dos_rmdir(const char* path);
int dos_chdir(const char* path);
char* dos_getcwd(char* buf, int size);
unsigned dos_getdrive();               // 1 = A:
int dos_chdrive(unsigned drive);       // 0 on success
long dos_filelength(const char* path); // -1 when missing

// Platform extensions for installing files. dos_within: 1 when path lies inside dir (both
// resolved as the file functions resolve them, case-insensitively; path's last component may
// be missing) with no symbolic link from dir down to it, 0 when it lies elsewhere or a link is
// on the way, -1 when either cannot be resolved.
int dos_within(const char* dir, const char* path);
// The host's execute permission of a file: 1 set, 0 not set, -1 no such file.
int dos_getexec(const char* path);
int dos_setexec(const char* path, int on); // 0 or -1
// Writes the file's data through to the disk: 0 or -1.
int dos_commit(std::FILE* f);

// Directory search in the DOS style.
struct find_t {
    char reserved[21];
    BYTE attrib;
    WORD wr_time;
    WORD wr_date;
    DWORD size;
    char name[13];
    void* handle; // search state of the platform
};
enum : unsigned {
    _A_NORMAL = 0x00,
    _A_RDONLY = 0x01,
    _A_HIDDEN = 0x02,
    _A_SYSTEM = 0x04,
    _A_SUBDIR = 0x10,
    _A_ARCH = 0x20
};
unsigned _dos_findfirst(const char* pattern, unsigned attrib, find_t* f);
unsigned _dos_findnext(find_t* f);
void _dos_findclose(find_t* f);

// Clocks from the platform's one source.
std::time_t crt_time(std::time_t* t);
std::tm* crt_localtime(const std::time_t* t);
// Local time back to calendar time (time zone from TZ); tm_isdst -1 lets the zone decide.
std::time_t crt_mktime(std::tm* tm);
// "Wed Mar 06 19:00:00 1996\n": the day of the month in two digits.
char* crt_ctime(const std::time_t* t);
long crt_clock(); // run-time clock, hundredths of a second since start

// TOOLHELP millisecond timer.
struct TIMERINFO {
    DWORD dwSize;
    DWORD dwmsSinceStart;
    DWORD dwmsThisVM;
};
BOOL TimerCount(TIMERINFO* info);
