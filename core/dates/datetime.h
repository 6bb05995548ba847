// yDateTime: a yDate with a minute of the day; a point in time at minute resolution.
#pragma once

#include <cstdint>

#include "core/dates/date.h"
#include "core/dates/picture.h"

class yDateTime : public yDate {
public:
    yDateTime(); // now
    explicit yDateTime(int16_t state);
    yDateTime(int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute);
    yDateTime(const yDateTime& other);
    yDateTime& operator=(const yDateTime& other);
    ~yDateTime() override;

    // Date and time of day from one reading of the platform clock.
    void SetNow();
    // The date as yDate::Set; the minute of the day is kept.
    void SetDate(int16_t month, int16_t day, int16_t year);

    void SetToday() override { SetNow(); }
    void SetState(int16_t state) override;
    void Set(int16_t month, int16_t day, int16_t year) override { SetDate(month, day, year); }
    uint32_t GetMinutes() const override;
    void SetMinutes(uint32_t minutes) override;
    // Date and time; hours and minutes out of their ranges carry into the date.
    virtual void Set(int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute);

    // state 1: 1 when invalid (minute -1); any other state: 1 when null (minute 0).
    int16_t IsState(int16_t state) const;

    // Date, two blanks and time ("%%HR:%%MI%%HD" with the designators "am" and "pm"), or the
    // time alone when timeOnly is non-zero.
    void Format(cString& out, int16_t option) const { Format(out, option, 0); }
    void Format(cString& out, int16_t option, int16_t timeOnly) const;

    // A date optionally followed by a time: 1 parsed, 0 not. The record keeps the date part of
    // the parse even when the time part fails.
    static int16_t Parse(const cString& text, BEDDATETIME& rec);
    static int16_t ParseDatePart(const cString& text, BEDDATETIME& rec);
    static int16_t ParseTimePart(const cString& text, BEDDATETIME& rec);

    int16_t MinuteOfDay() const { return minute_; }

    DECLARE_CLASS_IDENTITY()

private:
    // Brings the minute into line with the date: 0 when null, -1 when invalid, and a minute of
    // 0 to 1439 otherwise (an out-of-range one becomes 0).
    void FitMinute();

    int16_t minute_ = 0;
};

// Comparisons: day numbers as unsigned values first, then minutes as unsigned 16-bit values.
bool operator<(const yDateTime& a, const yDateTime& b);
bool operator<=(const yDateTime& a, const yDateTime& b);
bool operator>(const yDateTime& a, const yDateTime& b);
bool operator>=(const yDateTime& a, const yDateTime& b);
bool operator==(const yDateTime& a, const yDateTime& b);
bool operator!=(const yDateTime& a, const yDateTime& b);
