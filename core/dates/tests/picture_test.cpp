/*
 * Checks the text side of dates: FormatPicture, which fills coded pictures from a set of values,
 * and the two validators, which read text into a BEDDATETIME. Each test builds its own
 * yIntlSettings, so field order, leading zeros and am/pm texts are set by the test and not taken
 * from the system. The validator tests run tables of good and bad input and expect the record's
 * set flag to match the return value.
 */
#include "core/dates/picture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PictureTest, Codes) {
    yIntlSettings intl;
    yPictureValues v;
    v.year = 1995;
    v.month = 10;
    v.day = 5;
    v.hour = 9;
    v.minute = 7;
    EXPECT_EQ(FormatPicture("%%D# %%MN %%Y#", v, intl), "5 October 1995");
    EXPECT_EQ(FormatPicture("%%HR:%%MI%%HD", v, intl), "9:07AM");
    // With hourZero set, 21:07 prints as 09:07 with the pm text: the hour is 21 - 12 = 9, padded
    // to two digits.
    intl.hourZero = 1;
    intl.pm = "nachm.";
    v.hour = 21;
    EXPECT_EQ(FormatPicture("%%HR:%%MI %%HD", v, intl), "09:07 nachm.");
    // Unknown codes and bare percent pairs are copied through unchanged.
    EXPECT_EQ(FormatPicture("%%XX %% %%", v, intl), "%%XX %% %%");
}

// The validator works on a character count, so this wrapper passes the full length of the text.
int16_t Date(const char* text, const yIntlSettings& intl, BEDDATETIME* rec) {
    return BEDVALIDDATE(text, static_cast<int>(std::strlen(text)), rec, intl);
}

TEST(PictureTest, DateValidator) {
    // Order 0 reads month, day, year; 1 reads day, month, year; 2 reads year, month, day. It
    // matters only for all-number dates, as a month name fixes the parts itself. Rejected rows
    // expect zeros because the record must stay as it was.
    struct Case {
        const char* text;
        int16_t order;
        int16_t ok;
        int year, month, day;
    } cases[] = {
        {"10/15/1995", 0, 1, 1995, 10, 15},
        {" 10-15-1995 ", 0, 1, 1995, 10, 15},
        {"15/10/1995", 1, 1, 1995, 10, 15},
        {"1995.10.15", 2, 1, 1995, 10, 15},
        {"15 Oct 1995", 2, 1, 1995, 10, 15},
        {"October 15, 1995", 1, 1, 1995, 10, 15},
        {"2/29/1500", 0, 1, 1500, 2, 29}, // a Julian leap year
        {"15/10/1995", 0, 0, 0, 0, 0},
        {"2/29/1900", 0, 0, 0, 0, 0},
        {"10/10/1582", 0, 0, 0, 0, 0}, // dropped at the reform
        {"10/15", 0, 0, 0, 0, 0},
        {"10//1995", 0, 0, 0, 0, 0},
        {"10 15 1995", 0, 0, 0, 0, 0},
        {"a/b/c", 0, 0, 0, 0, 0},
        {"1/1/0", 0, 0, 0, 0, 0},
        {"1/1/19950", 0, 0, 0, 0, 0},
        {"32 May 1995", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        yIntlSettings intl;
        intl.dateOrder = c.order;
        BEDDATETIME rec{};
        EXPECT_EQ(Date(c.text, intl, &rec), c.ok);
        EXPECT_EQ(rec.year, c.year);
        EXPECT_EQ(rec.month, c.month);
        EXPECT_EQ(rec.day, c.day);
        EXPECT_EQ(rec.dateSet, c.ok);
    }
    // Only the characters counted are read.
    BEDDATETIME rec{};
    // Eight characters cover just "1/2/1995"; reading the ninth would make the year 19951.
    EXPECT_EQ(BEDVALIDDATE("1/2/19951", 8, &rec, yIntlSettings{}), 1);
    EXPECT_EQ(rec.year, 1995);
}

TEST(PictureTest, TimeValidator) {
    // With an am or pm text the hour must be 1 to 12: 3:45pm gives 3 + 12 = 15, 12:00am gives 0,
    // and both 13:00pm and 0:30am fail. Minutes and seconds need two digits.
    struct Case {
        const char* text;
        int16_t ok;
        int hour, minute, second;
    } cases[] = {
        {"3:45pm", 1, 15, 45, 0},    {"12:00am", 1, 0, 0, 0}, {"12:00 PM", 1, 12, 0, 0},
        {"23:59:59", 1, 23, 59, 59}, {"0:00", 1, 0, 0, 0},    {"9:00 vorm", 1, 9, 0, 0},
        {"24:00", 0, 0, 0, 0},       {"13:00pm", 0, 0, 0, 0}, {"0:30am", 0, 0, 0, 0},
        {"3:5", 0, 0, 0, 0},         {"3:45xm", 0, 0, 0, 0},  {"3:60", 0, 0, 0, 0},
        {":45", 0, 0, 0, 0},         {"3:45:7", 0, 0, 0, 0},  {"", 0, 0, 0, 0},
    };
    yIntlSettings intl;
    // A configured text is accepted in addition to plain "am", which the 12:00am row still uses.
    intl.am = "vorm";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BEDDATETIME rec{};
        EXPECT_EQ(BEDVALIDTIME(c.text, static_cast<int>(std::strlen(c.text)), &rec, intl), c.ok);
        EXPECT_EQ(rec.hour, c.hour);
        EXPECT_EQ(rec.minute, c.minute);
        EXPECT_EQ(rec.second, c.second);
        EXPECT_EQ(rec.timeSet, c.ok);
    }
}

} // namespace
