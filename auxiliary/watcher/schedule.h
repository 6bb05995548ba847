// The watcher's weekly schedule: one time of day on a set of weekdays. Pure functions; the
// current time is always given.
#pragma once

#include <cstdint>
#include <string>

namespace watcher {

using Time = int64_t; // seconds of the calendar time

inline constexpr Time kNoRun = INT64_MAX;  // later than any real time
inline constexpr Time kSlotLife = 840;     // a slot stays eligible this long after it
inline constexpr Time kMissedAfter = 900;  // a due run this late is skipped
inline constexpr size_t kTimeOfDayMax = 9; // longer texts are refused

struct Schedule {
    int16_t hour = -1;    // 0..23, -1 = no time of day
    int16_t minute = -1;  // 0..59, -1 = no time of day
    int16_t days[7] = {}; // Sunday .. Saturday: 1 = scheduled
    bool Active() const { return hour >= 0 && minute >= 0; }
};

// Reads a time of day ("7:05pm", "12:00AM", "10pm") into hour and minute; false (and -1, -1)
// when it is not one.
bool ParseTimeOfDay(const char* text, int16_t* hour, int16_t* minute);
bool IsValidDayMask(long mask);
// The decimal value of a profile text ("65"); 0 for anything else.
long DayMaskValue(const char* text);

// Applies the profile's values: autoConnect 0 means no schedule (the day flags are kept).
void ReadSchedule(Schedule& s, long autoConnect, const char* timeOfDay, const char* dayMask);

// The next run after now: today's slot while it is under kSlotLife old and was not just
// triggered, else the next scheduled day's; kNoRun when there is none.
Time NextRun(const Schedule& s, Time now, Time lastTrigger);

enum class Due { Wait, Skip, Run };
Due CheckDue(Time now, Time nextRun);

// "month/day/years since 1900@hour:minute am|pm" of now in local time.
std::string LastUpdateText(Time now);
// The next run as the dialog shows it: "(none)" or the ctime text without its newline.
std::string NextRunText(Time nextRun);

// Calendar time of a local date and wall-clock time. A time that occurs twice gives its first
// instant; a time the clocks skip gives the instant it would have been without the change.
Time LocalTime(int year, int month, int day, int hour, int minute);

} // namespace watcher
