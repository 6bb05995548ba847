// yDate: a calendar date kept as a day number and as year, month and day.
//
// The day number is the Julian Day Number minus one (1 January 1970 is 2440587); 0 is the null
// date and -1 the invalid date. The Julian calendar runs up to 4 October 1582, the Gregorian
// calendar from 15 October 1582 on. Years before AD 1 are negative (1 BC is -1); no year 0.
#pragma once

#include <cstdint>

#include "framework/object.h"
#include "framework/strings.h"

class yDate : public cObject {
public:
    enum : int16_t { kNull = 0, kInvalid = 1 };

    // Day numbers of 1 January AD 1 and of the first Gregorian day (15 October 1582).
    static constexpr int32_t kFirstAD = 1721423;
    static constexpr int32_t kFirstGregorian = 2299160;

    yDate();                                         // today
    explicit yDate(int16_t state);                   // null or invalid
    yDate(int16_t month, int16_t day, int16_t year); // as Set
    yDate(const yDate& other);
    yDate& operator=(const yDate& other);
    ~yDate() override;

    virtual void SetToday();
    virtual void SetState(int16_t state);
    virtual void Set(int16_t month, int16_t day, int16_t year);
    // Minute count of 00:00 of the date: 0 null, 0xFFFFFFFF invalid or not countable.
    virtual uint32_t GetMinutes() const;
    virtual void SetMinutes(uint32_t minutes);

    // state 1: 1 when invalid; any other state: 1 when null.
    int16_t IsState(int16_t state) const;

    yDate& AddDays(int16_t n);
    yDate& AddWeeks(int16_t n);
    yDate& AddMonths(int16_t n);
    yDate& AddYears(int16_t n);

    // The date as "%%D# %%MN %%Y#" (day, month name, year); option is reserved.
    void Format(cString& out, int16_t option) const;

    // Fields from the day number, and the day number from the fields (which are then rebuilt
    // from it, so out-of-range fields count on: 29 February 1995 becomes 1 March 1995).
    void JulianToYmd();
    void YmdToJulian();

    int32_t DayNumber() const { return dayNumber_; }
    int16_t Year() const { return year_; }
    int16_t Month() const { return month_; }
    int16_t Day() const { return day_; }

    DECLARE_CLASS_IDENTITY()

protected:
    struct NoClock {};
    // A null date, for derived classes that set the value themselves.
    explicit yDate(NoClock);

    // Moves to day number d (a date), or to the invalid state when d lies outside the dates
    // the fields can hold.
    void SetDayNumber(int64_t d);
    // Sets the date from today's fields of a platform clock reading.
    void SetFromClock(int year, int month, int day);

private:
    int32_t dayNumber_ = 0;
    int16_t year_ = 0;
    int16_t month_ = 0;
    int16_t day_ = 0;
};

// Comparisons by day number as unsigned values: null is earliest, invalid latest.
bool operator<(const yDate& a, const yDate& b);
bool operator<=(const yDate& a, const yDate& b);
bool operator>(const yDate& a, const yDate& b);
bool operator>=(const yDate& a, const yDate& b);
bool operator==(const yDate& a, const yDate& b);
bool operator!=(const yDate& a, const yDate& b);
