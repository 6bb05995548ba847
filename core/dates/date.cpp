/*
 * Keeps a date in two forms at once, a day number and three fields, and rebuilds one whenever the
 * other changes. New fields are stored and go through YmdToJulian, which turns them into a day
 * number for SetDayNumber; that checks the range and has JulianToYmd write the fields back, so odd
 * input ends up normalised. Arithmetic works out a new day number and enters at SetDayNumber. The
 * null and invalid states bypass the calendar and hold 0 or -1 in the number and in all three
 * fields.
 */
#include "core/dates/date.h"

#include "core/dates/calendar.h"
#include "core/dates/picture.h"
#include "win16/dos.h"

DEFINE_CLASS_IDENTITY(yDate, cObject)

using namespace dates;

yDate::yDate() {
    SetToday();
}

yDate::yDate(int16_t state) {
    SetState(state);
}

yDate::yDate(int16_t month, int16_t day, int16_t year) {
    Set(month, day, year);
}

yDate::yDate(const yDate& other)
    : cObject(), year_(other.year_), month_(other.month_), day_(other.day_) {
    YmdToJulian();
}

// Reads no clock: the member initialisers already make a null date, and the derived constructor
// sets the value next.
yDate::yDate(NoClock) {}

yDate& yDate::operator=(const yDate& other) = default;

yDate::~yDate() = default;

void yDate::SetToday() {
    std::time_t now = crt_time(nullptr);
    const std::tm* t = crt_localtime(&now);
    if (!t) {
        SetState(kInvalid);
        return;
    }
    SetFromClock(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
}

void yDate::SetFromClock(int year, int month, int day) {
    year_ = static_cast<int16_t>(year);
    month_ = static_cast<int16_t>(month);
    day_ = static_cast<int16_t>(day);
    YmdToJulian();
}

void yDate::Set(int16_t month, int16_t day, int16_t year) {
    year_ = year;
    month_ = month;
    day_ = day;
    YmdToJulian();
}

void yDate::SetState(int16_t state) {
    int16_t v = state == kInvalid ? -1 : 0;
    dayNumber_ = v;
    year_ = month_ = day_ = v;
}

int16_t yDate::IsState(int16_t state) const {
    if (state == kInvalid) return dayNumber_ == -1 ? 1 : 0;
    return dayNumber_ == 0 ? 1 : 0;
}

void yDate::SetDayNumber(int64_t d) {
    // The lower bound keeps a computed 0 or -1 from passing for a state: one day before day number
    // 1 is invalid, not null. The upper bound keeps the year within 16 bits.
    if (d < 1 || d > kLastDay) {
        SetState(kInvalid);
        return;
    }
    dayNumber_ = static_cast<int32_t>(d);
    JulianToYmd();
}

void yDate::JulianToYmd() {
    if (dayNumber_ == -1 || dayNumber_ == 0) {
        year_ = month_ = day_ = static_cast<int16_t>(dayNumber_);
        return;
    }
    if (dayNumber_ < 1 || dayNumber_ > kLastDay) {
        SetState(kInvalid);
        return;
    }
    Ymd f = FieldsOf(dayNumber_);
    year_ = static_cast<int16_t>(f.year);
    month_ = static_cast<int16_t>(f.month);
    day_ = static_cast<int16_t>(f.day);
}

void yDate::YmdToJulian() {
    if (year_ == -1 && month_ == -1 && day_ == -1) {
        dayNumber_ = -1;
        return;
    }
    // The states have to be caught before the conversion, since 0/0/0 would otherwise carry back
    // to 30 November of year -2.
    if (year_ == 0 && month_ == 0 && day_ == 0) {
        dayNumber_ = 0;
        return;
    }
    SetDayNumber(DayNumberOf(Astronomical(year_), month_, day_));
}

yDate& yDate::AddDays(int16_t n) {
    // IsState is not virtual, so for a derived object too this looks at the day number alone.
    if (IsState(kNull) || IsState(kInvalid)) return *this;
    SetDayNumber(static_cast<int64_t>(dayNumber_) + n);
    return *this;
}

yDate& yDate::AddWeeks(int16_t n) {
    if (IsState(kNull) || IsState(kInvalid)) return *this;
    SetDayNumber(static_cast<int64_t>(dayNumber_) + 7 * static_cast<int64_t>(n));
    return *this;
}

yDate& yDate::AddMonths(int16_t n) {
    if (IsState(kNull) || IsState(kInvalid)) return *this;
    // Months are counted from January of astronomical year 0. 15 December of year -1 plus one
    // month gives 0 * 12 + 11 + 1 = 12, which is year 1, month 1. The day is passed on unchanged,
    // so 31 January can run over into March.
    int64_t months = Astronomical(year_) * 12 + (month_ - 1) + n;
    int64_t year = FloorDiv(months, 12);
    SetDayNumber(DayNumberOf(year, months - year * 12 + 1, day_));
    return *this;
}

yDate& yDate::AddYears(int16_t n) {
    if (IsState(kNull) || IsState(kInvalid)) return *this;
    SetDayNumber(DayNumberOf(Astronomical(year_) + n, month_, day_));
    return *this;
}

uint32_t yDate::GetMinutes() const {
    return MinuteCount(dayNumber_, 0);
}

void yDate::SetMinutes(uint32_t minutes) {
    if (minutes == 0 || minutes == 0xFFFFFFFFu) {
        SetState(minutes == 0 ? kNull : kInvalid);
        return;
    }
    // Minute 1 is 00:00 of 1 January AD 1, hence the subtraction: 1440 still falls on that day,
    // 1441 on the next.
    SetDayNumber((minutes - 1) / 1440u + static_cast<int64_t>(kFirstAD));
}

void yDate::Format(cString& out, int16_t /*option*/) const {
    if (IsState(kNull) || IsState(kInvalid)) {
        out.Clear();
        return;
    }
    yPictureValues v;
    v.year = year_;
    v.month = month_;
    v.day = day_;
    out.Assign(FormatPicture("%%D# %%MN %%Y#", v, yIntlSettings::Current()).c_str());
}

bool operator<(const yDate& a, const yDate& b) {
    return static_cast<uint32_t>(a.DayNumber()) < static_cast<uint32_t>(b.DayNumber());
}
bool operator<=(const yDate& a, const yDate& b) {
    return !(b < a);
}
bool operator>(const yDate& a, const yDate& b) {
    return b < a;
}
bool operator>=(const yDate& a, const yDate& b) {
    return !(a < b);
}
bool operator==(const yDate& a, const yDate& b) {
    return a.DayNumber() == b.DayNumber();
}
bool operator!=(const yDate& a, const yDate& b) {
    return !(a == b);
}
