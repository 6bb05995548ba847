// The one clock source behind GetTickCount, the run-time clock, time() and timers.
//
// WIN16_TICKS   start value of the tick count (decimal or 0x hex), default 0
// WIN16_CLOCK   wall clock at start, "YYYY-MM-DD HH:MM:SS" local time, default the host clock
#include "clock.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <time.h>

#include "settings.h"
#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace win16 {
namespace {

struct Clock {
    uint64_t monoStartMs = 0;
    uint64_t virtualMs = 0; // added while frozen
    bool frozen = false;
    uint64_t frozenAtMs = 0;
    uint64_t lastMs = 0; // the latest fine reading, so coarse ones never go behind it
    uint32_t tickStart = 0;
    std::time_t wallStart = 0;
    bool initialised = false;
};

Clock& TheClock() {
    static Clock c;
    return c;
}

uint64_t Ms(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t HostMonoMs() {
    return Ms(CLOCK_MONOTONIC);
}

std::time_t ParseWall(const char* s) {
    std::tm tm{};
    int y, mo, d, h = 0, mi = 0, se = 0;
    if (std::sscanf(s, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) < 3) return 0;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void Init() {
    Clock& c = TheClock();
    if (c.initialised) return;
    c.initialised = true;
    c.monoStartMs = HostMonoMs();
    std::string ticks = GetSetting(Setting::Ticks);
    if (!ticks.empty())
        c.tickStart = static_cast<uint32_t>(std::strtoul(ticks.c_str(), nullptr, 0));
    c.wallStart = 0;
    std::string wall = GetSetting(Setting::Clock);
    if (!wall.empty()) c.wallStart = ParseWall(wall.c_str());
    if (c.wallStart == 0) c.wallStart = ::time(nullptr);
}

} // namespace

uint64_t ElapsedMs() {
    Init();
    Clock& c = TheClock();
    uint64_t host = c.frozen ? c.frozenAtMs : HostMonoMs();
    c.lastMs = host - c.monoStartMs + c.virtualMs;
    return c.lastMs;
}

uint64_t CoarseHostMs() {
    return Ms(CLOCK_MONOTONIC_COARSE);
}

uint32_t StampTicks() {
    Init();
    Clock& c = TheClock();
    if (c.frozen) return static_cast<uint32_t>(c.tickStart + ElapsedMs());
    uint64_t host = CoarseHostMs();
    uint64_t ms = host > c.monoStartMs ? host - c.monoStartMs + c.virtualMs : 0;
    if (ms < c.lastMs) ms = c.lastMs;
    return static_cast<uint32_t>(c.tickStart + ms);
}

bool ClockFrozen() {
    return TheClock().frozen;
}

uint32_t TickStart() {
    Init();
    return TheClock().tickStart;
}

std::time_t WallStart() {
    Init();
    return TheClock().wallStart;
}

void AdvanceClock(uint64_t ms) {
    Init();
    TheClock().virtualMs += ms;
}

} // namespace win16

using namespace win16;

DWORD GetTickCount() {
    return static_cast<DWORD>(TickStart() + ElapsedMs());
}

DWORD GetCurrentTime() {
    return GetTickCount();
}

std::time_t crt_time(std::time_t* t) {
    std::time_t now = WallStart() + static_cast<std::time_t>(ElapsedMs() / 1000u);
    if (t) *t = now;
    return now;
}

std::tm* crt_localtime(const std::time_t* t) {
    static std::tm result;
    tzset(); // TZ may have changed since the last call
    if (!t || !localtime_r(t, &result)) return nullptr;
    return &result;
}

long crt_clock() {
    return static_cast<long>(ElapsedMs() / 10u);
}

BOOL TimerCount(TIMERINFO* info) {
    if (!info) return FALSE;
    info->dwmsSinceStart = static_cast<DWORD>(ElapsedMs());
    info->dwmsThisVM = info->dwmsSinceStart;
    return TRUE;
}

void Win16FreezeClock(bool frozen) {
    ElapsedMs();
    win16::Clock& c = win16::TheClock();
    if (frozen == c.frozen) return;
    if (frozen) {
        c.frozenAtMs = HostMonoMs();
    } else {
        // Resume from the frozen reading: host time that passed meanwhile does not count.
        c.virtualMs -= HostMonoMs() - c.frozenAtMs;
    }
    c.frozen = frozen;
}

void Win16AdvanceClock(DWORD ms) {
    AdvanceClock(ms);
}
