// The DOS file functions over host files.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "dospath.h"
#include "win16/dos.h"

using win16::DosToHost;

namespace {

// Carries out DOS file, directory and drive calls on host files, translating each DOS path before
// the system call. A directory search keeps its state in a heap-allocated Search behind find_t's
// handle: _dos_findfirst creates it, FillNext advances it to the next match, and _dos_findclose
// frees it. The find functions close the search themselves when no match is left, so a caller
// needs _dos_findclose only when stopping early.
bool Host(const char* dos, std::string& host) {
    return dos && DosToHost(dos, host);
}

struct Search {
    DIR* dir = nullptr;
    std::string hostDir;
    std::string pattern; // upper case
    unsigned attrib = 0;
};

std::string Upper(std::string s) {
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// DOS matching: "*.*" matches every name, "*" names without an extension.
bool Matches(const std::string& pattern, const std::string& name) {
    std::string n = Upper(name);
    if (pattern == "*.*" || pattern == "*")
        return pattern == "*.*" || n.find('.') == std::string::npos;
    // Both sides are upper case, so case does not count. The two patterns above must not get here:
    // fnmatch would demand a dot for "*.*" and accept every name for "*".
    return fnmatch(pattern.c_str(), n.c_str(), 0) == 0;
}

unsigned FillNext(find_t* f) {
    auto* s = static_cast<Search*>(f->handle);
    if (!s || !s->dir) return 18; // no more files
    while (dirent* e = ::readdir(s->dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Twelve characters is the length of an 8.3 name with its dot; longer host names are left
        // out of the listing.
        if (name.size() > 12 || !Matches(s->pattern, name)) continue;
        struct stat st {};
        if (::stat((s->hostDir + "/" + name).c_str(), &st) != 0) continue;
        bool dir = S_ISDIR(st.st_mode);
        if (dir && !(s->attrib & _A_SUBDIR)) continue;
        f->attrib = static_cast<BYTE>((dir ? unsigned{_A_SUBDIR} : unsigned{_A_ARCH}) |
                                      ((st.st_mode & S_IWUSR) ? 0u : unsigned{_A_RDONLY}));
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        // Hours take the top 5 bits, minutes 6, and seconds 5 in steps of two: 13:45:30 packs as
        // 26624 + 1440 + 15 = 28079.
        f->wr_time = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        f->wr_date =
            static_cast<WORD>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        f->size = static_cast<DWORD>(st.st_size);
        std::snprintf(f->name, sizeof f->name, "%s", Upper(name).c_str());
        return 0;
    }
    return 18;
}

} // namespace

std::FILE* dos_fopen(const char* path, const char* mode) {
    std::string host;
    if (!Host(path, host) || !mode) return nullptr;
    // DOS modes carry "t" for text; the host knows only binary.
    std::string m;
    for (const char* p = mode; *p; ++p)
        if (*p != 't') m += *p;
    return std::fopen(host.c_str(), m.c_str());
}

int dos_remove(const char* path) {
    std::string host;
    return Host(path, host) ? ::unlink(host.c_str()) : -1;
}

int dos_rename(const char* from, const char* to) {
    std::string a, b;
    if (!Host(from, a) || !Host(to, b)) return -1;
    if (::access(b.c_str(), F_OK) == 0) return -1; // DOS rename never replaces
    return std::rename(a.c_str(), b.c_str());
}

int dos_access(const char* path, int mode) {
    std::string host;
    if (!Host(path, host)) return -1;
    // Mode 0 tests only that the file exists; 2 asks for writing, 4 for reading, 6 for both.
    int m = F_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    return ::access(host.c_str(), m) == 0 ? 0 : -1;
}

int dos_mkdir(const char* path) {
    std::string host;
    return Host(path, host) ? ::mkdir(host.c_str(), 0755) : -1;
}

int dos_rmdir(const char* path) {
    std::string host;
    return Host(path, host) ? ::rmdir(host.c_str()) : -1;
}

int dos_chdir(const char* path) {
    return path && win16::SetCurrentDir(path) ? 0 : -1;
}

char* dos_getcwd(char* buf, int size) {
    std::string cwd = win16::CurrentDirDos();
    // The terminator needs room too: a 3-character path takes a size of at least 4. A short buffer
    // gives null, not a cut path.
    if (!buf || size <= 0 || static_cast<int>(cwd.size()) >= size) return nullptr;
    std::memcpy(buf, cwd.c_str(), cwd.size() + 1);
    return buf;
}

unsigned dos_getdrive() {
    return win16::CurrentDrive() + 1;
}

int dos_chdrive(unsigned drive) {
    // Drives count from 1 here and from 0 in SetCurrentDrive; refusing 0 keeps the unsigned
    // subtraction from wrapping.
    return drive >= 1 && win16::SetCurrentDrive(drive - 1) ? 0 : -1;
}

long dos_filelength(const char* path) {
    std::string host;
    struct stat st {};
    if (!Host(path, host) || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

// Returns 1 when path is dir or lies below it, 0 when it does not or passes through a link, and -1
// when that cannot be determined.
int dos_within(const char* dir, const char* path) {
    std::string d, p;
    if (!Host(dir, d) || !Host(path, p)) return -1;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    if (p.size() < d.size() || p.compare(0, d.size(), d) != 0) return 0;
    // The match must end at a component boundary, or /a/bc would count as inside /a/b.
    if (p.size() > d.size() && p[d.size()] != '/' && d != "/") return 0;
    // Every component below dir must be a plain directory or the file itself, never a link.
    for (size_t i = d.size() + 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        struct stat st {};
        // The last component may be missing, as for a file about to be created; a missing
        // directory on the way gives -1.
        if (::lstat(prefix.c_str(), &st) != 0) return i == p.size() ? 1 : -1;
        if (S_ISLNK(st.st_mode)) return 0;
    }
    return 1;
}

int dos_getexec(const char* path) {
    std::string host;
    struct stat st {};
    if (!Host(path, host) || ::stat(host.c_str(), &st) != 0) return -1;
    return (st.st_mode & S_IXUSR) ? 1 : 0;
}

int dos_setexec(const char* path, int on) {
    std::string host;
    struct stat st {};
    if (!Host(path, host) || ::stat(host.c_str(), &st) != 0) return -1;
    mode_t m = st.st_mode & 07777;
    // Execute permission goes to whoever may read: 0640 becomes 0750. Switching it off clears all
    // three bits.
    m = on ? (m | ((m & 0444) >> 2)) : (m & ~static_cast<mode_t>(0111));
    return ::chmod(host.c_str(), m) == 0 ? 0 : -1;
}

int dos_commit(std::FILE* f) {
    // The stream buffer must be flushed first, because fsync writes out only what the kernel
    // already holds.
    if (!f || std::fflush(f) != 0) return -1;
    return ::fsync(::fileno(f)) == 0 ? 0 : -1;
}

unsigned _dos_findfirst(const char* pattern, unsigned attrib, find_t* f) {
    if (!pattern || !f) return 2;
    // This overwrites the handle, so a search still open in f has to be closed before f is reused.
    std::memset(f, 0, sizeof *f);
    std::string p(pattern);
    size_t cut = p.find_last_of("\\/:");
    std::string dirDos = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
    // "C:*.TXT" leaves "C:" as the directory; the added dot makes it the current directory of that
    // drive.
    if (dirDos.size() == 2 && dirDos[1] == ':') dirDos += ".";
    auto* s = new Search;
    s->pattern = Upper(name);
    s->attrib = attrib;
    if (!DosToHost(dirDos, s->hostDir) || !(s->dir = ::opendir(s->hostDir.c_str()))) {
        delete s;
        return 3; // path not found
    }
    f->handle = s;
    unsigned r = FillNext(f);
    if (r != 0) _dos_findclose(f);
    return r;
}

unsigned _dos_findnext(find_t* f) {
    if (!f || !f->handle) return 18;
    unsigned r = FillNext(f);
    if (r != 0) _dos_findclose(f);
    return r;
}

void _dos_findclose(find_t* f) {
    if (!f || !f->handle) return;
    auto* s = static_cast<Search*>(f->handle);
    if (s->dir) ::closedir(s->dir);
    delete s;
    // Clearing the handle makes a second close harmless and lets a later _dos_findnext return 18.
    f->handle = nullptr;
}
