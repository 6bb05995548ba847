/*
 * Checks yDateTime from the outside: minute counts, carries from out-of-range times, the null and
 * invalid states, comparisons, the clock, formatting, parsing and the comparison exports. The
 * tests share no objects; several build a value and hand it to ExpectMoment, which reads back the
 * date parts and the minute of the day. One numbering runs through the file: count 0 is null,
 * 0xFFFFFFFF is invalid, and the counts between are minutes numbered from 1. The clock test
 * freezes the platform clock and must release it again before it ends.
 */
#include "core/dates/datetime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace {

// The minute is that of the day, 0 to 1439 on a real date. A null value reads as four zeros and an
// invalid one as four times -1.
struct Moment {
    int month, day, year, minute;
};

// Uses EXPECT rather than ASSERT, so one wrong value reports all its differing fields. Failures
// point at these lines, which is why callers that loop over a table add a SCOPED_TRACE.
void ExpectMoment(const yDateTime& t, Moment want) {
    EXPECT_EQ(t.Month(), want.month);
    EXPECT_EQ(t.Day(), want.day);
    EXPECT_EQ(t.Year(), want.year);
    EXPECT_EQ(t.MinuteOfDay(), want.minute);
}

TEST(DateTimeTest, MinuteCounts) {
    // Counts start at 1, so midnight is 1440 times the whole days before it, plus 1: 719164 * 1440
    // + 1 = 1035596161. The minute 23:59 adds 1439, and the next count is midnight of 2 January.
    EXPECT_EQ(yDateTime(1, 1, 1970, 0, 0).GetMinutes(), 1035596161u);
    EXPECT_EQ(yDateTime(1, 1, 1970, 23, 59).GetMinutes(), 1035597600u);
    yDateTime t(yDate::kNull);
    t.SetMinutes(1035597601u);
    ExpectMoment(t, {1, 2, 1970, 0});
    t.SetMinutes(0);
    EXPECT_EQ(t.IsState(yDate::kNull), 1);
    ExpectMoment(t, {0, 0, 0, 0});
    t.SetMinutes(0xFFFFFFFFu);
    EXPECT_EQ(t.IsState(yDate::kInvalid), 1);
    ExpectMoment(t, {-1, -1, -1, -1});
    EXPECT_EQ(t.GetMinutes(), 0xFFFFFFFFu);
}

TEST(DateTimeTest, MinuteCountsRoundTripOverTheWholeRange) {
    yDateTime t(yDate::kNull);
    // A failing ASSERT leaves only the lambda, so the loops below still go on to their next count.
    auto check = [&t](uint32_t m) {
        t.SetMinutes(m);
        ASSERT_EQ(t.GetMinutes(), m) << m;
        // The base class counts to the first minute of the same day. For m = 1440 that is 1440 -
        // 1439 = 1, and for m = 1441 it is 1441 itself.
        ASSERT_EQ(t.yDate::GetMinutes(), m - (m - 1) % 1440u) << m;
        // Rebuilds the value with hour 0 and the whole minute of the day, so minutes up to 1439
        // must be accepted without an hour.
        yDateTime copy(t.Month(), t.Day(), t.Year(), 0, t.MinuteOfDay());
        ASSERT_EQ(copy.GetMinutes(), m) << m;
    };
    for (uint32_t m : {1u, 1439u, 1440u, 1441u, 1035596161u, 0xFFFFFFFEu})
        check(m);
    // The counter is 64 bits wide because a 32-bit one could wrap past the limit and keep looping.
    // The step shares no factor with 1440, so the roughly 4,300 samples reach each minute of the
    // day.
    for (uint64_t m = 1; m < 0xFFFFFFFFu; m += 999983)
        check(static_cast<uint32_t>(m));
    // One minute past the last the count holds.
    t.SetMinutes(0xFFFFFFFEu);
    // The last count, 0xFFFFFFFE, is minute 253 of its day. Minute 254 would get the count
    // 0xFFFFFFFF, which is the invalid state.
    yDateTime next(t.Month(), t.Day(), t.Year(), 0, static_cast<int16_t>(t.MinuteOfDay() + 1));
    EXPECT_EQ(next.GetMinutes(), 0xFFFFFFFFu);
}

TEST(DateTimeTest, HoursAndMinutesOutOfRangeCarryIntoTheDate) {
    // The total is hour * 60 + minute, split into whole days and a minute from 0 to 1439. 25:61 is
    // 1561 = 1440 + 121, so one day on at minute 121; -48:30 is -2850 = -2 * 1440 + 30, so two
    // days back at minute 30.
    struct Case {
        int16_t hour, minute;
        Moment want;
    } cases[] = {
        {23, 59, {1, 1, 1970, 1439}},  {24, 0, {1, 2, 1970, 0}},      {0, 1440, {1, 2, 1970, 0}},
        {25, 61, {1, 2, 1970, 121}},   {0, -1, {12, 31, 1969, 1439}}, {-1, 0, {12, 31, 1969, 1380}},
        {-48, 30, {12, 30, 1969, 30}}, {720, 0, {1, 31, 1970, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
        yDateTime t(1, 1, 1970, c.hour, c.minute);
        ExpectMoment(t, c.want);
        // Starts from the invalid state to show that Set gives the same result as the constructor
        // and keeps nothing of the old value.
        yDateTime u(yDate::kInvalid);
        u.Set(1, 1, 1970, c.hour, c.minute);
        ExpectMoment(u, c.want);
    }
}

TEST(DateTimeTest, TheMinuteAlwaysFitsTheDate) {
    yDateTime t(yDate::kInvalid);
    t.SetDate(1, 1, 1970); // no minute -1 on a date
    ExpectMoment(t, {1, 1, 1970, 0});
    EXPECT_EQ(t.GetMinutes(), 1035596161u);

    yDateTime other(2); // any state but 1 is null, minute 0
    EXPECT_EQ(other.IsState(yDate::kNull), 1);

    // A null date wins over the time given with it: 10:30 does not turn it into a real moment.
    yDateTime nullDate(0, 0, 0, 10, 30);
    EXPECT_EQ(nullDate.IsState(yDate::kNull), 1);

    // 32767 is the last year, so one more day has no date and the value becomes invalid.
    yDateTime late(12, 31, 32767, 12, 0);
    late.AddDays(1);
    EXPECT_EQ(late.IsState(yDate::kInvalid), 1);

    // 14:30 is minute 14 * 60 + 30 = 870, which has to survive each of the date changes below.
    yDateTime kept(3, 1, 1996, 14, 30);
    kept.SetDate(2, 30, 1995); // counts on to 2 March; the minute stays
    ExpectMoment(kept, {3, 2, 1995, 870});
    kept.AddDays(-1);
    ExpectMoment(kept, {3, 1, 1995, 870});
    yDate& asDate = kept;
    asDate.Set(7, 4, 1995); // through the table: the minute stays
    ExpectMoment(kept, {7, 4, 1995, 870});
}

// States exclude each other, a copy keeps its state, and the class record identifies the value
// both as its own class and as a yDate.
TEST(DateTimeTest, States) {
    yDateTime t(1, 1, 1970, 14, 30);
    t.SetState(yDate::kNull);
    EXPECT_EQ(t.IsState(yDate::kNull), 1);
    EXPECT_EQ(t.IsState(yDate::kInvalid), 0);
    t.SetState(yDate::kInvalid);
    EXPECT_EQ(t.IsState(yDate::kInvalid), 1);
    yDateTime copy(t);
    EXPECT_EQ(copy.IsState(yDate::kInvalid), 1);
    EXPECT_NE(t.IsA(yDate::ClassRecord()), nullptr);
    EXPECT_EQ(t.ClassId(), yDateTime::ClassRecord());
}

TEST(DateTimeTest, Comparisons) {
    const yDateTime null(yDate::kNull), invalid(yDate::kInvalid);
    const yDateTime nine(6, 1, 1995, 9, 0), five(6, 1, 1995, 17, 0), next(6, 2, 1995, 0, 0);
    // Listed in ascending order, with null before all real moments and invalid after them. The
    // expected result of each operator then follows from comparing the two indexes, over all 25
    // pairs, including a value with itself.
    const yDateTime* ordered[] = {&null, &nine, &five, &next, &invalid};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            SCOPED_TRACE(testing::Message() << i << " " << j);
            const yDateTime& a = *ordered[i];
            const yDateTime& b = *ordered[j];
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
}

TEST(DateTimeTest, NowIsOneReadingOfThePlatformClock) {
    Win16FreezeClock(true);
    // Just before midnight, where a date and a time read apart would disagree.
    std::time_t now = crt_time(nullptr);
    std::tm t = *crt_localtime(&now);
    // Seconds left until midnight. At 10:00:00 this is 86400 - 36000 = 50400, and advancing by one
    // second less lands on 23:59:59.
    int toMidnight = 86400 - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
    Win16AdvanceClock(static_cast<DWORD>(toMidnight - 1) * 1000u);
    now = crt_time(nullptr);
    t = *crt_localtime(&now);
    // The default constructor and SetNow must both give the current moment, so both are read while
    // the clock stands still.
    yDateTime a;
    yDateTime b(yDate::kNull);
    b.SetNow();
    Win16FreezeClock(false);
    for (const yDateTime* x : {&a, &b})
        ExpectMoment(*x, {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour * 60 + t.tm_min});
}

TEST(DateTimeTest, FormatUsesAmAndPmAndTwoBlanks) {
    struct Case {
        int16_t hour, minute, timeOnly;
        const char* want;
    } cases[] = {
        {0, 0, 0, "1 January 1970  12:00am"},
        {12, 0, 0, "1 January 1970  12:00pm"},
        {23, 59, 0, "1 January 1970  11:59pm"},
        {10, 5, 0, "1 January 1970  10:05am"},
        {22, 30, 1, "10:30pm"},
    };
    // Format must leave the current am and pm texts as it found them, so they are compared again
    // at the end.
    const yIntlSettings before = yIntlSettings::Current();
    for (const Case& c : cases) {
        // The old text shows that Format replaces the buffer instead of appending to it.
        cStr255 out("left over");
        yDateTime(1, 1, 1970, c.hour, c.minute).Format(out, 0, c.timeOnly);
        EXPECT_STREQ(out.Text(), c.want);
    }
    cStr255 out;
    // An invalid value has no text, so the result is empty rather than a row of -1 fields.
    yDateTime(yDate::kInvalid).Format(out, 0);
    EXPECT_STREQ(out.Text(), "");
    const yIntlSettings after = yIntlSettings::Current();
    EXPECT_EQ(after.am, before.am);
    EXPECT_EQ(after.pm, before.pm);
}

TEST(DateTimeTest, Parse) {
    BEDDATETIME rec{};
    rec.timeSet = 7; // only the date validator may run
    EXPECT_EQ(yDateTime::Parse(cStr255("15 October 1995"), rec), 1);
    EXPECT_EQ(rec.year, 1995);
    EXPECT_EQ(rec.month, 10);
    EXPECT_EQ(rec.day, 15);
    EXPECT_EQ(rec.timeSet, 7);

    rec = BEDDATETIME{};
    EXPECT_EQ(yDateTime::Parse(cStr255("15 October 1995 3:45pm"), rec), 1);
    EXPECT_EQ(rec.day, 15);
    EXPECT_EQ(rec.hour, 15);
    EXPECT_EQ(rec.minute, 45);
    EXPECT_EQ(rec.timeSet, 1);

    rec = BEDDATETIME{};
    // 12 am is the first hour of the day, so the hour becomes 0 and not 12.
    EXPECT_EQ(yDateTime::Parse(cStr255("4 July 1776 12:00 am"), rec), 1);
    EXPECT_EQ(rec.hour, 0);

    rec = BEDDATETIME{};
    EXPECT_EQ(yDateTime::Parse(cStr255("15 October 1995 25:00"), rec), 0);
    EXPECT_EQ(rec.day, 15); // the date part stays
    EXPECT_EQ(rec.timeSet, 0);

    // In turn: a time without a date, no text, a day the month lacks, a lone colon where a time
    // belongs, and a day skipped by the calendar reform of October 1582.
    for (const char* bad : {"3:45pm", "", "31 February 1995", "15 October 1995 :", "5 Oct 1582"}) {
        SCOPED_TRACE(bad);
        BEDDATETIME r{};
        EXPECT_EQ(yDateTime::Parse(cStr255(bad), r), 0);
    }
}

// The comparison exports are bound by ordinal, so each ordinal must reach its own operator.
TEST(DateTimeTest, ComparisonOrdinals) {
    using DateCmp = bool (*)(const yDate&, const yDate&);
    using TimeCmp = bool (*)(const yDateTime&, const yDateTime&);
    HINSTANCE core = GetModuleHandle("CORESVC.DLL");
    ASSERT_NE(core, 0);
    // Both fall on the same day, at 9:00 and 17:00. The date operators therefore see equal values
    // while the date-time operators see a as the smaller, which is where the two result columns
    // come from.
    const yDateTime a(6, 1, 1995, 9, 0), b(6, 1, 1995, 17, 0);
    struct Case {
        WORD dateOrdinal, timeOrdinal;
        bool dates, times; // a against b
    } cases[] = {{424, 425, false, true}, {422, 423, true, true},  {420, 421, false, false},
                 {418, 419, true, false}, {415, 417, true, false}, {426, 427, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dateOrdinal);
        auto dateCmp =
            reinterpret_cast<DateCmp>(GetProcAddress(core, MAKEINTRESOURCE(c.dateOrdinal)));
        auto timeCmp =
            reinterpret_cast<TimeCmp>(GetProcAddress(core, MAKEINTRESOURCE(c.timeOrdinal)));
        ASSERT_NE(dateCmp, nullptr);
        ASSERT_NE(timeCmp, nullptr);
        EXPECT_EQ(dateCmp(a, b), c.dates);
        EXPECT_EQ(timeCmp(a, b), c.times);
    }
}

} // namespace
