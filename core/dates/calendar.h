// Calendar arithmetic behind yDate: day numbers (Julian Day Number minus one), Julian calendar
// up to 4 October 1582, Gregorian from 15 October 1582. Years here are astronomical (0 is 1 BC,
// -1 is 2 BC); integer steps round toward minus infinity so that years before AD 1 come right.
#pragma once

#include <cstdint>

namespace dates {

constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (q * b != a && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The astronomical year of a year field (-1 is 1 BC; a field of 0 is taken as 1 BC too), and
// the year field of an astronomical year.
constexpr int64_t Astronomical(int64_t field) {
    return field < 0 ? field + 1 : field;
}
constexpr int64_t FieldYear(int64_t astronomical) {
    return astronomical <= 0 ? astronomical - 1 : astronomical;
}

// Day number of a day of a month of an astronomical year; months outside 1 to 12 carry into the
// year and days outside the month count on.
constexpr int64_t DayNumberOf(int64_t year, int64_t month, int64_t day) {
    int64_t carry = FloorDiv(month - 1, 12);
    year += carry;
    month -= carry * 12;
    if (month <= 2) {
        year -= 1;
        month += 12;
    }
    int64_t g = 0;
    if (year * 10000 + month * 100 + day >= 15821015) {
        int64_t a = FloorDiv(year, 100);
        g = FloorDiv(a, 4) + 2 - a;
    }
    return FloorDiv(1461 * year, 4) + 153 * (month + 1) / 5 + day + 1720994 + g;
}

struct Ymd {
    int32_t year; // year field: 1 BC is -1
    int32_t month;
    int32_t day;
};

// Fields of a day number of 1 or more.
constexpr Ymd FieldsOf(int64_t dayNumber) {
    int64_t z = dayNumber + 1;
    int64_t a = z;
    if (z >= 2299161) {
        int64_t alpha = FloorDiv(100 * z - 186721625, 3652425);
        a = z + 1 + alpha - FloorDiv(alpha, 4);
    }
    int64_t b = a + 1524;
    int64_t c = FloorDiv(100 * b - 12210, 36525);
    int64_t d1 = FloorDiv(1461 * c, 4);
    int64_t e = FloorDiv(10000 * (b - d1), 306001);
    int64_t day = b - d1 - FloorDiv(306001 * e, 10000);
    int64_t month = e < 14 ? e - 1 : e - 13;
    int64_t year = month > 2 ? c - 4716 : c - 4715;
    return Ymd{static_cast<int32_t>(FieldYear(year)), static_cast<int32_t>(month),
               static_cast<int32_t>(day)};
}

// The last day number the year field can hold: 31 December 32767.
constexpr int64_t kLastDay = DayNumberOf(32767, 12, 31);

// Minute count of minute m of day number d: 0 for null, 0xFFFFFFFF for invalid and for any
// moment the count cannot hold (before 1 January AD 1 or after minute 0xFFFFFFFE).
constexpr uint32_t MinuteCount(int32_t d, int32_t m) {
    if (d == 0) return 0;
    if (d == -1) return 0xFFFFFFFFu;
    int64_t count = (static_cast<int64_t>(d) - 1721423) * 1440 + m + 1;
    if (count < 1 || count > 0xFFFFFFFEll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(count);
}

} // namespace dates
