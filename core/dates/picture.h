// Date and time pictures, international settings and the date and time validators.
#pragma once

#include <cstdint>
#include <string>

// The international settings of WIN.INI [intl] that pictures and validators use.
struct yIntlSettings {
    int16_t dateOrder = 0;    // iDate: 0 month-day-year, 1 day-month-year, 2 year-month-day
    char dateSeparator = '/'; // sDate
    int16_t hourZero = 0;     // iTLZero: 1 writes hours below 10 with a leading zero
    std::string am = "AM";    // s1159
    std::string pm = "PM";    // s2359

    // The settings as WIN.INI holds them now (defaults for missing keys).
    static yIntlSettings Current();
};

// The values a picture can show.
struct yPictureValues {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// Formats values through a picture. Codes: "%%D#" day, "%%MN" month name, "%%Y#" year,
// "%%HR" hour of the 12-hour clock, "%%MI" minutes (two digits), "%%HD" the designator of the
// half day. Any other character is copied.
std::string FormatPicture(const char* picture, const yPictureValues& v, const yIntlSettings& intl);

// The English name of month 1 to 12, or "" for another number.
const char* MonthName(int month);

// The platform's date-time record: 28 bytes of 16-bit words.
struct BEDDATETIME {
    int16_t year;    // 0
    int16_t month;   // 2
    int16_t day;     // 4
    int16_t dateSet; // 6: 1 after a date was validated into the record
    int16_t reserved1[4];
    int16_t hour;       // 16: 0 to 23
    int16_t minute;     // 18
    int16_t second;     // 20
    int16_t hundredths; // 22
    int16_t reserved2;  // 24
    int16_t timeSet;    // 26: 1 after a time was validated into the record
};
static_assert(sizeof(BEDDATETIME) == 28);

// Validate count characters of text as a date (numbers in the order of the settings, separated
// by "/", "-", "." or the settings' separator, or day, month name and year) or as a time
// ("h:mm" or "h:mm:ss", optionally followed by a designator of the half day). On success the
// record's date (or time) fields are filled and the result is 1; otherwise the record is left
// unchanged and the result is 0. Blanks around the text are allowed.
int16_t BEDVALIDDATE(const char* text, int count, BEDDATETIME* rec, const yIntlSettings& intl);
int16_t BEDVALIDTIME(const char* text, int count, BEDDATETIME* rec, const yIntlSettings& intl);
