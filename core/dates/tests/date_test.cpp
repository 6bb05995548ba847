/*
 * Checks yDate against known day numbers and against a calendar stepped by hand over the whole
 * range. Most tests run a table of cases: they build a date, apply one operation and compare the
 * day number or the fields, with a trace that names the failing case. The remaining ones cover the
 * null and invalid states, minute counts, ordering, the clock and the text form.
 */
#include "core/dates/date.h"

#include <gtest/gtest.h>

#include <ctime>

#include "win16/dos.h"
#include "win16/testhooks.h"

namespace {

// Month comes first, as in the yDate constructor and unlike the year-first struct of the same name
// in calendar.h. An expected {-1, -1, -1} stands for the invalid date.
struct Ymd {
    int month, day, year;
};

void ExpectFields(const yDate& d, Ymd want) {
    EXPECT_EQ(d.Month(), want.month);
    EXPECT_EQ(d.Day(), want.day);
    EXPECT_EQ(d.Year(), want.year);
}

// The odd months show the carry in both directions. Month -13 of 1995 gives FloorDiv(-14, 12) = -2
// years and month -13 + 24 = 11, so November 1993.
TEST(DateTest, SetGivesDayNumberAndFieldsThatAgreeWithIt) {
    struct Case {
        Ymd in;
        int32_t dayNumber;
        Ymd fields;
    } cases[] = {
        {{1, 1, 1970}, 2440587, {1, 1, 1970}},
        {{10, 4, 1582}, 2299159, {10, 4, 1582}},
        {{10, 15, 1582}, 2299160, {10, 15, 1582}},
        {{10, 5, 1582}, 2299160, {10, 15, 1582}}, // dropped day, read in the Julian calendar
        {{1, 1, 1}, 1721423, {1, 1, 1}},
        {{12, 31, -1}, 1721422, {12, 31, -1}},
        // 1 BC is a leap year of 366 days.
        {{1, 1, -1}, 1721057, {1, 1, -1}},
        {{1, 1, 0}, 1721057, {1, 1, -1}}, // year 0 is taken as 1 BC and never kept
        {{3, 1, -1}, 1721117, {3, 1, -1}},
        {{3, 15, -44}, 1705425, {3, 15, -44}},
        {{2, 29, 1995}, 2449777, {3, 1, 1995}},
        {{13, 1, 1995}, 2450083, {1, 1, 1996}},
        {{0, 1, 1995}, 2449687, {12, 1, 1994}},
        {{25, 1, 1995}, 2450449, {1, 1, 1997}},
        {{-13, 1, 1995}, 2449292, {11, 1, 1993}},
        {{1, 0, 1995}, 2449717, {12, 31, 1994}},
        {{1, 3, -4713}, 1, {1, 3, -4713}}, // the first day the count holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.month << "/" << c.in.day << "/" << c.in.year);
        yDate d(static_cast<int16_t>(c.in.month), static_cast<int16_t>(c.in.day),
                static_cast<int16_t>(c.in.year));
        // For 1 January 1970 the formula counts January as month 13 of 1969: 719177 + 428 + 1 +
        // 1720994 - 13 = 2440587.
        EXPECT_EQ(d.DayNumber(), c.dayNumber);
        ExpectFields(d, c.fields);
    }
}

TEST(DateTest, DatesOutsideTheCountAreInvalidNotNull) {
    // The first two would get day numbers 0 and -1, the values of the two states, so the range
    // check has to catch them before they are stored. The last one carries into year 32768, which
    // the year field cannot hold.
    for (Ymd in : {Ymd{1, 2, -4713}, Ymd{1, 1, -4713}, Ymd{12, 31, -5000}, Ymd{13, 1, 32767}}) {
        SCOPED_TRACE(testing::Message() << in.month << "/" << in.day << "/" << in.year);
        yDate d(static_cast<int16_t>(in.month), static_cast<int16_t>(in.day),
                static_cast<int16_t>(in.year));
        EXPECT_EQ(d.IsState(yDate::kInvalid), 1);
        ExpectFields(d, {-1, -1, -1});
    }
}

// Walks every day from the first day number to 31 December 32767 through a calendar kept by
// hand (Julian leap years up to 1582, Gregorian after, the ten days of October 1582 dropped).
TEST(DateTest, EveryDayAgreesWithAProlepticCalendar) {
    auto leap = [](int year, bool gregorian) {
        // Moves years before AD 1 up by one so that the remainder test works: -1 becomes 0 and -5
        // becomes -4, both leap years.
        int a = year < 0 ? year + 1 : year;
        if (!gregorian) return a % 4 == 0;
        return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    };
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = -4713, month = 1, day = 3;
    yDate walk(1, 3, -4713);
    int failures = 0;
    for (int32_t n = 1;; ++n) {
        bool gregorian = n >= yDate::kFirstGregorian;
        // Two dates are compared on each day. This one is built from the hand-kept fields and
        // tests the way to the day number; walk is moved by AddDays and tests the way back to the
        // fields.
        yDate set(static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(year));
        if (set.DayNumber() != n || walk.DayNumber() != n || walk.Year() != year ||
            walk.Month() != month || walk.Day() != day) {
            ADD_FAILURE() << "day " << n << ": " << month << "/" << day << "/" << year << " set "
                          << set.DayNumber() << ", walked " << walk.Month() << "/" << walk.Day()
                          << "/" << walk.Year();
            // Gives up at the sixth bad day, since one slip could otherwise be reported for
            // millions of days.
            if (++failures > 5) return;
        }
        // Leaves before walk is moved, so walk still stands on the last day when the loop ends.
        if (year == 32767 && month == 12 && day == 31) break;
        int length = lengths[month - 1] + (month == 2 && leap(year, gregorian) ? 1 : 0);
        // Day n is 4 October 1582 here, and the 15th follows it.
        if (n == yDate::kFirstGregorian - 1) {
            day = 15;
        } else if (++day > length) {
            day = 1;
            if (++month > 12) {
                month = 1;
                // There is no year 0 between -1 and 1.
                year = year == -1 ? 1 : year + 1;
            }
        }
        walk.AddDays(1);
    }
    // One step past the last day must give the invalid date and not wrap round.
    walk.AddDays(1);
    EXPECT_EQ(walk.IsState(yDate::kInvalid), 1);
}

TEST(DateTest, Arithmetic) {
    // A month case worked through: 15 March 1995 less 5 months is 1995 * 12 + 2 - 5 = 23937, which
    // is year 1994 with 9 left over, so October. Where the target month is too short the extra
    // days count on: 31 January 1996 plus one month is 31 February, and with 29 days in that month
    // it becomes 2 March.
    enum Op { Days, Weeks, Months, Years };
    struct Case {
        Ymd from;
        Op op;
        int16_t n;
        Ymd to;
    } cases[] = {
        {{3, 1, 1996}, Days, -1, {2, 29, 1996}},
        {{3, 1, 1900}, Days, -1, {2, 28, 1900}},
        {{12, 31, 1995}, Days, 1, {1, 1, 1996}},
        {{10, 4, 1582}, Days, 1, {10, 15, 1582}},
        {{12, 31, -1}, Days, 1, {1, 1, 1}},
        {{1, 1, 1}, Days, -1, {12, 31, -1}},
        {{2, 25, 1996}, Weeks, 1, {3, 3, 1996}},
        {{1, 3, 1996}, Weeks, -1, {12, 27, 1995}},
        {{11, 15, 1995}, Months, 1, {12, 15, 1995}},
        {{11, 15, 1995}, Months, 2, {1, 15, 1996}},
        {{1, 15, 1996}, Months, -11, {2, 15, 1995}},
        {{3, 15, 1995}, Months, -5, {10, 15, 1994}},
        {{1, 15, 1995}, Months, 240, {1, 15, 2015}},
        {{1, 31, 1995}, Months, 1, {3, 3, 1995}}, // the fields follow the day number
        {{1, 31, 1996}, Months, 1, {3, 2, 1996}},
        {{12, 15, -1}, Months, 1, {1, 15, 1}},
        {{1, 15, 1}, Months, -1, {12, 15, -1}},
        {{2, 29, 1996}, Years, 1, {3, 1, 1997}},
        {{2, 29, 1996}, Years, 4, {2, 29, 2000}},
        {{6, 1, -1}, Years, 1, {6, 1, 1}},
        {{6, 1, 1}, Years, -1, {6, 1, -1}},
        {{6, 1, 1}, Years, -2, {6, 1, -2}},
        {{12, 31, 32767}, Days, 1, {-1, -1, -1}},
        {{12, 31, 32767}, Years, 1, {-1, -1, -1}},
        {{1, 3, -4713}, Days, -1, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.month << "/" << c.from.day << "/" << c.from.year
                                        << " op " << c.op << " " << c.n);
        yDate d(static_cast<int16_t>(c.from.month), static_cast<int16_t>(c.from.day),
                static_cast<int16_t>(c.from.year));
        yDate& r = c.op == Days     ? d.AddDays(c.n)
                   : c.op == Weeks  ? d.AddWeeks(c.n)
                   : c.op == Months ? d.AddMonths(c.n)
                                    : d.AddYears(c.n);
        // The methods return the object itself, which is what lets calls be chained.
        EXPECT_EQ(&r, &d);
        ExpectFields(d, c.to);
        // Building a date from the resulting fields must give the same day number, so the two
        // forms still agree after the arithmetic. This holds for invalid results too, since
        // -1/-1/-1 is read back as the invalid state.
        yDate again(d.Month(), d.Day(), d.Year());
        EXPECT_EQ(again.DayNumber(), d.DayNumber());
    }
}

TEST(DateTest, ArithmeticLeavesNullAndInvalidAlone) {
    for (int16_t state : {yDate::kNull, yDate::kInvalid}) {
        yDate d(state);
        // Without the check in AddDays, the first call would turn the null date into day 5 and the
        // invalid one into day 4.
        d.AddDays(5).AddWeeks(-2).AddMonths(3).AddYears(1);
        EXPECT_EQ(d.IsState(state), 1);
        EXPECT_EQ(d.DayNumber(), state == yDate::kNull ? 0 : -1);
        ExpectFields(d, state == yDate::kNull ? Ymd{0, 0, 0} : Ymd{-1, -1, -1});
    }
}

TEST(DateTest, StatesAndCopies) {
    yDate other(2);
    EXPECT_EQ(other.IsState(yDate::kNull), 1); // any state but 1 is null
    yDate invalid(yDate::kInvalid);
    EXPECT_EQ(invalid.IsState(yDate::kInvalid), 1);
    EXPECT_EQ(invalid.IsState(yDate::kNull), 0);
    // The copy constructor derives the day number from the fields again, so this checks that three
    // fields of -1 are recognised as invalid.
    yDate copy(invalid);
    EXPECT_EQ(copy.IsState(yDate::kInvalid), 1);
    yDate date(7, 4, 1776);
    yDate dateCopy(date);
    EXPECT_EQ(dateCopy.DayNumber(), date.DayNumber());
    date.SetState(yDate::kNull);
    EXPECT_EQ(date.IsState(yDate::kNull), 1);
    EXPECT_EQ(date.Year(), 0);
}

TEST(DateTest, MinuteCounts) {
    yDate d(1, 1, 1970);
    // (2440587 - 1721423) * 1440 + 1 = 1035596161.
    EXPECT_EQ(d.GetMinutes(), 1035596161u);
    struct Case {
        uint32_t minutes;
        Ymd fields;
        uint32_t back; // the count of 00:00 of that day
    } cases[] = {
        {1, {1, 1, 1}, 1},
        {1440, {1, 1, 1}, 1},
        {1441, {1, 2, 1}, 1441},
        {1035596161, {1, 1, 1970}, 1035596161},
        {1035597600, {1, 1, 1970}, 1035596161},
        {0xFFFFFFFEu, {2, 14, 8167}, 0xFFFFFF01u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        d.SetMinutes(c.minutes);
        ExpectFields(d, c.fields);
        // A date drops the time of day, so the count returns to 00:00. The largest count,
        // 4294967294, lies 253 minutes into its day and comes back as 4294967041, or 0xFFFFFF01.
        EXPECT_EQ(d.GetMinutes(), c.back);
    }
    d.SetMinutes(0);
    EXPECT_EQ(d.IsState(yDate::kNull), 1);
    EXPECT_EQ(d.GetMinutes(), 0u);
    d.SetMinutes(0xFFFFFFFFu);
    EXPECT_EQ(d.IsState(yDate::kInvalid), 1);
    EXPECT_EQ(d.GetMinutes(), 0xFFFFFFFFu);
}

TEST(DateTest, DatesTheMinuteCountCannotHoldCountAsInvalid) {
    // Before AD 1 the count would wrap round to a date of the ninth millennium.
    for (Ymd in : {Ymd{12, 31, -1}, Ymd{3, 15, -44}, Ymd{2, 15, 8167}, Ymd{1, 1, 9999}}) {
        SCOPED_TRACE(testing::Message() << in.month << "/" << in.day << "/" << in.year);
        yDate d(static_cast<int16_t>(in.month), static_cast<int16_t>(in.day),
                static_cast<int16_t>(in.year));
        // These dates are valid in themselves; just the count fails. 31 December of year -1 would
        // give -1439, and 15 February 8167 would give 4294967041 + 1440 = 4294968481, above the
        // largest count.
        EXPECT_EQ(d.GetMinutes(), 0xFFFFFFFFu);
    }
}

TEST(DateTest, ComparisonsFollowTheDayNumberUnsigned) {
    const yDate null(yDate::kNull), invalid(yDate::kInvalid);
    const yDate first(1, 1, 1), bc(12, 31, -1), y1995(3, 1, 1995), late(12, 31, 32767);
    // The array is in the expected order, so comparing the indexes i and j gives the right answer
    // for each operator. Null counts as 0, and the invalid -1 becomes 0xFFFFFFFF, beyond the last
    // date.
    const yDate* ordered[] = {&null, &bc, &first, &y1995, &late, &invalid};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            SCOPED_TRACE(testing::Message() << i << " " << j);
            const yDate& a = *ordered[i];
            const yDate& b = *ordered[j];
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
    // Both sides have day number 2449777, because 29 February 1995 was normalised when it was set.
    EXPECT_TRUE(yDate(2, 29, 1995) == y1995);
}

TEST(DateTest, TodayIsThePlatformDate) {
    // The test and the constructor each read the clock; freezing it keeps midnight from falling
    // between the two readings.
    Win16FreezeClock(true);
    std::time_t now = crt_time(nullptr);
    // Copied by value because the constructor below calls crt_localtime again, which may reuse the
    // storage behind the pointer.
    std::tm t = *crt_localtime(&now);
    yDate today;
    Win16FreezeClock(false);
    ExpectFields(today, {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900});
}

TEST(DateTest, FormatGivesDayMonthNameAndYear) {
    cStr255 out;
    yDate(10, 15, 1582).Format(out, 0);
    EXPECT_STREQ(out.Text(), "15 October 1582");
    yDate(2, 29, 1995).Format(out, 0);
    EXPECT_STREQ(out.Text(), "1 March 1995");
    yDate(3, 15, -44).Format(out, 0);
    // The year is written as the field holds it, with a minus sign and no era.
    EXPECT_STREQ(out.Text(), "15 March -44");
    // out still holds the previous text here, so this also shows that an invalid date clears it.
    yDate(yDate::kInvalid).Format(out, 0);
    EXPECT_STREQ(out.Text(), "");
}

} // namespace
