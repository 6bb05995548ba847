// The weekly schedule with the clock given: time-of-day forms, day masks, slots around the
// start-up and the ticks, the turn of weeks, years and February, daylight-saving changes, and
// the texts written to the profile and the dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "schedule.h"

namespace {

using watcher::Time;

// Seconds since 1970 of a UTC date and time, computed independently of the C library.
Time Utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // The day within that year: 1 March gives 0 and 1 January gives 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the day number of 1 January 1970 in this count.
    // That date has era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    const Time days = static_cast<Time>(era) * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// Sets TZ for the life of the object and puts the earlier value back, so one case's time zone does
// not leak into the next.
class Zone {
public:
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        // The text is copied before setenv, which may invalidate the pointer that getenv returned.
        saved_ = old ? old : "";
        // Tells an unset TZ from an empty one, so that the destructor can restore either.
        had_ = old != nullptr;
        setenv("TZ", tz, 1);
    }
    ~Zone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(Schedule, TimeOfDayForms) {
    struct Case {
        const char* text;
        int hour, minute; // -1 -1: no schedule
    } cases[] = {
        {"12:00am", 0, 0},   {"12:00pm", 12, 0},     {"0:30pm", 12, 30}, {"7:05PM", 19, 5},
        {"10pm", 22, 0},     {"7:05 pm", 19, 5},     {"7.05pm", 19, 0},  {"12:59AM", 0, 59},
        {"19:05", -1, -1},   {"13:00pm", -1, -1},    {"7:60pm", -1, -1}, {"-1:00pm", -1, -1},
        {"", -1, -1},        {"07:05:00pm", -1, -1}, // longer than 9 characters: refused
        {"  7:05pm", 19, 5},
    };
    for (const auto& c : cases) {
        // The values start at 0, so a refused text passes only if the parser itself wrote -1.
        int16_t h = 0, m = 0;
        bool ok = watcher::ParseTimeOfDay(c.text, &h, &m);
        // An expected hour of -1 doubles as the mark of a text that must be refused.
        EXPECT_EQ(ok, c.hour >= 0) << c.text;
        EXPECT_EQ(h, c.hour) << c.text;
        EXPECT_EQ(m, c.minute) << c.text;
    }
}

TEST(Schedule, DayMasksSundayHighToSaturdayLow) {
    // Having a time of day and having a day are separate: mask 128 is out of range and clears the
    // days, yet the schedule is active. Only autoConnect 0 makes it inactive here, as the time
    // text is good in each case.
    struct Case {
        long autoConnect;
        const char* dow;
        const char* days; // Sunday .. Saturday
        bool active;
    } cases[] = {
        {1, "65", "1000001", true},  {1, "127", "1111111", true},  {1, "32", "0100000", true},
        {1, "0", "0000000", true},   {1, "128", "0000000", true},  {1, "", "0000000", true},
        {1, "abc", "0000000", true}, {0, "127", "0000000", false},
    };
    for (const auto& c : cases) {
        // A fresh schedule for each case, because autoConnect 0 keeps the day flags it finds.
        watcher::Schedule s;
        watcher::ReadSchedule(s, c.autoConnect, "7:05pm", c.dow);
        std::string days;
        for (int16_t d : s.days)
            days += d ? '1' : '0';
        EXPECT_EQ(days, c.days) << c.dow;
        EXPECT_EQ(s.Active(), c.active) << c.dow;
    }
    // A mask without any valid day leaves nothing to run.
    watcher::Schedule s;
    watcher::ReadSchedule(s, 1, "7:05pm", "128");
    // The time of day is valid here, so kNoRun can only come from the search through the days.
    EXPECT_EQ(watcher::NextRun(s, Utc(2024, 3, 6, 12), 0), watcher::kNoRun);
}

TEST(Schedule, NextRunFromTheClock) {
    struct Case {
        const char* name;
        const char* tz;
        Time now;
        const char* tod;
        const char* dow;
        Time lastTrigger;
        Time expected;
    };
    const Time none = watcher::kNoRun;
    // 2024-03-06 is a Wednesday (mask 0x08); Berlin is UTC+1 in winter, +2 in summer.
    const Time slot = Utc(2024, 3, 6, 18, 5);
    // 7:05pm in Berlin is 18:05 UTC in winter. A slot counts while now is below slot + 840, so
    // +839 still gives today and +840 gives next week. For a skipped 2:30 the winter offset
    // applies, giving 1:30 UTC; for a repeated 2:30 the summer offset gives the first instant,
    // 0:30 UTC.
    const Case cases[] = {
        {"slot -1 s", "Europe/Berlin", slot - 1, "7:05pm", "8", 0, slot},
        {"slot +600 s", "Europe/Berlin", slot + 600, "7:05pm", "8", 0, slot},
        {"slot +839 s", "Europe/Berlin", slot + 839, "7:05pm", "8", 0, slot},
        {"slot +840 s", "Europe/Berlin", slot + 840, "7:05pm", "8", 0, slot + 7 * 86400},
        {"just triggered", "Europe/Berlin", slot + 5, "7:05pm", "8", slot + 5, slot + 7 * 86400},
        {"failed start", "Europe/Berlin", slot + 10, "7:05pm", "8", 0, slot},
        {"only today, gone", "Europe/Berlin", Utc(2024, 3, 6, 19), "7:05pm", "8", 0,
         slot + 7 * 86400},
        {"Saturday to Sunday", "Europe/Berlin", Utc(2024, 3, 9, 19), "7:05pm", "65", 0,
         Utc(2024, 3, 10, 18, 5)},
        {"31 December to 1 January", "Europe/Berlin", Utc(2024, 12, 31, 22), "10pm", "127", 0,
         Utc(2025, 1, 1, 21)},
        {"28 to 29 February", "Europe/Berlin", Utc(2024, 2, 28, 22), "10pm", "127", 0,
         Utc(2024, 2, 29, 21)},
        {"no time of day", "Europe/Berlin", slot, "19:05", "127", 0, none},
        // The clocks go forward on 31 March 2024: the run keeps its wall-clock time.
        {"Berlin forward", "Europe/Berlin", Utc(2024, 3, 30, 19), "7:05pm", "127", 0,
         Utc(2024, 3, 31, 17, 5)},
        {"Berlin skipped 2:30", "Europe/Berlin", Utc(2024, 3, 30, 19), "2:30am", "127", 0,
         Utc(2024, 3, 31, 1, 30)},
        {"Berlin back", "Europe/Berlin", Utc(2024, 10, 26, 18), "7:05pm", "127", 0,
         Utc(2024, 10, 27, 18, 5)},
        {"Berlin twice 2:30", "Europe/Berlin", Utc(2024, 10, 26, 18), "2:30am", "127", 0,
         Utc(2024, 10, 27, 0, 30)},
        {"New York forward", "America/New_York", Utc(2024, 3, 10, 1), "7:05pm", "127", 0,
         Utc(2024, 3, 10, 23, 5)},
        {"New York skipped 2:30", "America/New_York", Utc(2024, 3, 10, 1), "2:30am", "127", 0,
         Utc(2024, 3, 10, 7, 30)},
        {"New York back", "America/New_York", Utc(2024, 11, 3, 0), "7:05pm", "127", 0,
         Utc(2024, 11, 4, 0, 5)},
        {"New York twice 1:30", "America/New_York", Utc(2024, 11, 3, 0), "1:30am", "127", 0,
         Utc(2024, 11, 3, 5, 30)},
        {"after 2038", "UTC", Utc(2040, 1, 1, 12), "7:05pm", "127", 0, Utc(2040, 1, 1, 19, 5)},
    };
    for (const auto& c : cases) {
        // The zone has to be in force before NextRun, which reads the clock fields in local time,
        // and it ends with the case.
        Zone zone(c.tz);
        watcher::Schedule s;
        watcher::ReadSchedule(s, 1, c.tod, c.dow);
        EXPECT_EQ(watcher::NextRun(s, c.now, c.lastTrigger), c.expected) << c.name;
    }
    // A caller may compare kNoRun with real times without a special case, as it lies beyond even a
    // date in 2400.
    EXPECT_GT(watcher::kNoRun, Utc(2400, 1, 1));
}

// Both ends are tested on each side: a run is due from the slot itself, 900 seconds late is still
// a run, and 901 is a skip.
TEST(Schedule, TicksRunUpTo900SecondsLateThenSkip) {
    const Time next = Utc(2024, 3, 6, 18, 5);
    EXPECT_EQ(watcher::CheckDue(next - 1, next), watcher::Due::Wait);
    EXPECT_EQ(watcher::CheckDue(next, next), watcher::Due::Run);
    EXPECT_EQ(watcher::CheckDue(next + 900, next), watcher::Due::Run);
    EXPECT_EQ(watcher::CheckDue(next + 901, next), watcher::Due::Skip);
    // With no run planned the tick must go on waiting, however late the clock is.
    EXPECT_EQ(watcher::CheckDue(Utc(2100, 1, 1), watcher::kNoRun), watcher::Due::Wait);
}

TEST(Schedule, LastUpdateAndDialogTexts) {
    // UTC makes the local fields equal to those given to Utc, so the expected texts can be read
    // straight from the cases.
    Zone zone("UTC");
    // The year is printed as years since 1900, so 2000 gives 100 and 2024 gives 124. Five past
    // midnight is written 0:05am, not 12:05am, while half past noon is 12:30pm.
    struct Case {
        Time when;
        const char* text;
    } cases[] = {
        {Utc(1996, 3, 3, 0, 5), "3/3/96@0:05am"},   {Utc(1999, 12, 31, 23, 59), "12/31/99@11:59pm"},
        {Utc(2000, 1, 1, 0, 5), "1/1/100@0:05am"},  {Utc(2024, 3, 6, 12, 30), "3/6/124@12:30pm"},
        {Utc(2024, 3, 6, 19, 7), "3/6/124@7:07pm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(watcher::LastUpdateText(c.when), c.text);
    // The day of the month is padded with a zero, "06", where the standard ctime would pad with a
    // blank.
    EXPECT_EQ(watcher::NextRunText(Utc(1996, 3, 6, 19)), "Wed Mar 06 19:00:00 1996");
    // A leap day after 2038 checks that the time is not cut to 32 bits on its way to the text.
    EXPECT_EQ(watcher::NextRunText(Utc(2040, 2, 29, 7, 5)), "Wed Feb 29 07:05:00 2040");
    EXPECT_EQ(watcher::NextRunText(watcher::kNoRun), "(none)");
}

} // namespace
