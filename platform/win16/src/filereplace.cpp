// Replacing a file by a rename onto it.
#include "win16/filereplace.h"

#include <cstdio>
#include <string>

#include "dospath.h"

int dos_replace(const char* from, const char* to) {
    std::string a, b;
    if (!from || !to || !win16::DosToHost(from, a) || !win16::DosToHost(to, b)) return -1;
    return std::rename(a.c_str(), b.c_str()) == 0 ? 0 : -1;
}
