// RUNWAIT.EXE: runs patch.exe of the program directory with RUNWAIT's own arguments, waits for
// it and records its exit code and the start and end times in UPGRADE\patch.ret. The file is
// written under a temporary name and renamed into place, so a reader never sees it half done.
// Exit code 0 when patch.ret is in place, 1 when it could not be written.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "progdir.h"
#include "win16/dos.h"
#include "win16/dosext.h"
#include "win16/filereplace.h"
#include "win16/module.h"

namespace {

const char kResult[] = "UPGRADE\\patch.ret";
const char kTemporary[] = "UPGRADE\\PATCHRET.TMP";

std::string Now() {
    std::time_t t = crt_time(nullptr);
    const std::tm* tm = crt_localtime(&t);
    char text[16] = "00:00:00";
    if (tm)
        std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", tm->tm_hour, tm->tm_min, tm->tm_sec);
    return text;
}

bool WriteResult(int code, const std::string& start, const std::string& end) {
    char text[96];
    int n = std::snprintf(text, sizeof text, "%d\r\nPatch Start: %s\r\nPatch End:   %s\r\n", code,
                          start.c_str(), end.c_str());
    std::FILE* f = dos_fopen(kTemporary, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    ok = dos_commit(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && dos_replace(kTemporary, kResult) == 0) return true;
    dos_remove(kTemporary);
    return false;
}

} // namespace

int main(int, char** argv) {
    // patch.exe and UPGRADE lie in the program directory, whatever directory RUNWAIT was
    // started in.
    aux::EnterDirectory(aux::ProgramDirectory(Win16ProgramInstance()));
    std::string start = Now();
    int code = dos_spawnv(P_WAIT, "patch.exe", argv);
    std::string end = Now();
    if (!WriteResult(code, start, end)) {
        std::fprintf(stderr, "RUNWAIT: cannot write %s\n", kResult);
        return 1;
    }
    return 0;
}
