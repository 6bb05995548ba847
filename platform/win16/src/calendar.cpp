// The run-time library's calendar functions over the platform's one clock and TZ.
#include <time.h>

#include <cstdio>

#include "win16/dos.h"

// Converts calendar times in the current time zone: crt_mktime rereads TZ before it hands the
// fields to the host, and crt_ctime formats what crt_localtime returns.
std::time_t crt_mktime(std::tm* tm) {
    if (!tm) return -1;
    tzset();
    return ::mktime(tm);
}

char* crt_ctime(const std::time_t* t) {
    // Shared by all calls, so a later call overwrites the text that an earlier caller still points
    // to.
    static char text[64];
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm* tm = crt_localtime(t);
    if (!tm || tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mon < 0 || tm->tm_mon > 11)
        return nullptr;
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", kDays[tm->tm_wday],
                  kMonths[tm->tm_mon], tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                  tm->tm_year + 1900);
    return text;
}
