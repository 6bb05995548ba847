/*
 * Turns the profile's texts into a weekly schedule and works out when it next falls due.
 * ReadSchedule fills a Schedule from the parsed time of day and day mask, NextRun picks a slot
 * from it, and CheckDue tells whether that slot should wait, run or be skipped. Dates are built
 * from local calendar fields and converted last, so a run keeps its wall-clock time when the
 * clocks change. No state is kept between calls; the caller holds the schedule, the next run and
 * the last trigger.
 */
#include "schedule.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "win16/dos.h"

namespace watcher {
namespace {

// The decimal value of a token: blanks and tabs skipped, optional sign, digits; 0 when none.
long TokenValue(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long v = 0;
    // Stopping once v reaches 100000 keeps it to six digits, so it cannot overflow and a long
    // number still fails the range checks.
    while (p < end && *p >= '0' && *p <= '9' && v < 100000)
        v = v * 10 + (*p++ - '0');
    return negative ? -v : v;
}

bool IsSeparator(char c) {
    return c == ':' || c == 'a' || c == 'p' || c == 'm';
}

// Seconds of the local wall-clock time tm (tm_isdst as given), or -1; sets *exact when the
// result reads back as the same wall-clock time.
Time Convert(std::tm tm, int isdst, bool* exact) {
    // crt_mktime rewrites tm, so the requested fields are kept to compare with what the result
    // reads back as.
    std::tm want = tm;
    tm.tm_isdst = isdst;
    std::time_t t = crt_mktime(&tm);
    *exact = false;
    if (t == static_cast<std::time_t>(-1)) return -1;
    std::tm* back = crt_localtime(&t);
    *exact = back && back->tm_year == want.tm_year && back->tm_mon == want.tm_mon &&
             back->tm_mday == want.tm_mday && back->tm_hour == want.tm_hour &&
             back->tm_min == want.tm_min;
    return t;
}

Time Convert(const std::tm& local) {
    bool exactAny = false, exactStd = false, exactDst = false;
    Time any = Convert(local, -1, &exactAny);
    Time standard = Convert(local, 0, &exactStd);
    Time summer = Convert(local, 1, &exactDst);
    // Both readings hold only when the hour occurs twice. New York's 1:30 on 3 November 2024 is
    // 5:30 UTC as summer time and 6:30 as standard; the earlier one wins.
    if (exactStd && exactDst) return standard < summer ? standard : summer;
    if (exactDst) return summer;
    if (exactStd) return standard;
    if (exactAny) return any;
    // Skipped by the clocks: the instant the wall clock would have shown without the change.
    return standard != -1 ? standard : any;
}

std::tm Normalised(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12; // a time every day has, to normalise the date alone
    tm.tm_isdst = -1;
    // Carries an overflowing day into the next month or year: 32 December becomes 1 January. The
    // hour is set afterwards so that a skipped hour cannot shift here.
    crt_mktime(&tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    return tm;
}

} // namespace

// Both outputs are -1 before any check, so a refused text leaves a schedule that is not active.
bool ParseTimeOfDay(const char* text, int16_t* hour, int16_t* minute) {
    *hour = *minute = -1;
    if (!text) return false;
    size_t n = std::strlen(text);
    if (n > kTimeOfDayMax) return false;
    char s[kTimeOfDayMax + 1];
    for (size_t i = 0; i < n; ++i)
        s[i] =
            (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    s[n] = 0;
    bool pm = std::strstr(s, "pm") != nullptr;
    if (!pm && !std::strstr(s, "am")) return false;
    // Tokens are the runs between any of ":apm"; a missing one counts as 0.
    long values[2] = {0, 0};
    int found = 0;
    for (size_t i = 0; i < n && found < 2;) {
        while (i < n && IsSeparator(s[i]))
            ++i;
        size_t b = i;
        while (i < n && !IsSeparator(s[i]))
            ++i;
        // "7:05pm" gives 7 and 5. "7.05pm" is a single token read up to the dot, so it gives 7 and
        // minute 0.
        if (i > b) values[found++] = TokenValue(s + b, s + i);
    }
    long h = values[0], m = values[1];
    // Hour 0 is accepted beside 12: "0:30pm" and "12:30pm" both give 12:30.
    if (h < 0 || h > 12 || m < 0 || m > 59) return false;
    *hour = static_cast<int16_t>(h == 12 ? (pm ? 12 : 0) : (pm ? 12 : 0) + h);
    *minute = static_cast<int16_t>(m);
    return true;
}

bool IsValidDayMask(long mask) {
    return mask >= 1 && mask <= 127;
}

long DayMaskValue(const char* text) {
    if (!text) return 0;
    return TokenValue(text, text + std::strlen(text));
}

void ReadSchedule(Schedule& s, long autoConnect, const char* timeOfDay, const char* dayMask) {
    if (autoConnect == 0) {
        s.hour = s.minute = -1;
        return;
    }
    ParseTimeOfDay(timeOfDay, &s.hour, &s.minute);
    long mask = DayMaskValue(dayMask);
    for (auto& d : s.days)
        d = 0;
    if (!IsValidDayMask(mask)) return;
    // Mask 65 is 0x41, which sets days[0] and days[6], Sunday and Saturday.
    for (int day = 0; day < 7; ++day) // Sunday 0x40 down to Saturday 0x01
        s.days[day] = (mask & (0x40 >> day)) ? 1 : 0;
}

Time NextRun(const Schedule& s, Time now, Time lastTrigger) {
    if (!s.Active()) return kNoRun;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm* p = crt_localtime(&t);
    if (!p) return kNoRun;
    std::tm today = *p;
    if (s.days[today.tm_wday]) {
        Time slot = Convert(
            Normalised(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, s.hour, s.minute));
        // A slot triggered 5 seconds late has slot - lastTrigger = -5 and is passed over, so one
        // slot does not run twice.
        if (slot != -1 && now < slot + kSlotLife && slot - lastTrigger > kMissedAfter) return slot;
    }
    int k = 1;
    // If no other day is set, k ends at 7, the same weekday next week, which the check below then
    // tests.
    while (k < 7 && !s.days[(today.tm_wday + k) % 7])
        ++k;
    if (!s.days[(today.tm_wday + k) % 7]) return kNoRun;
    Time next = Convert(
        Normalised(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday + k, s.hour, s.minute));
    return next == -1 ? kNoRun : next;
}

Due CheckDue(Time now, Time nextRun) {
    // This comes first so that kNoRun simply waits and the difference below is never negative.
    if (now < nextRun) return Due::Wait;
    if (now - nextRun > kMissedAfter) return Due::Skip;
    return Due::Run;
}

Time LocalTime(int year, int month, int day, int hour, int minute) {
    return Convert(Normalised(year, month, day, hour, minute));
}

std::string LastUpdateText(Time now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm* tm = crt_localtime(&t);
    if (!tm) return "";
    int h = tm->tm_hour;
    const char* half = h < 12 ? "am" : "pm";
    // Midnight stays hour 0, so 00:05 gives "0:05am", while noon stays 12.
    if (h > 12) h -= 12;
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d@%d:%02d%s", tm->tm_mon + 1, tm->tm_mday, tm->tm_year,
                  h, tm->tm_min, half);
    return text;
}

std::string NextRunText(Time nextRun) {
    if (nextRun == kNoRun) return "(none)";
    std::time_t t = static_cast<std::time_t>(nextRun);
    const char* text = crt_ctime(&t);
    return text ? std::string(text).substr(0, 24) : "(none)";
}

} // namespace watcher
