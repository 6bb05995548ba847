/*
 * Adds a minute of the day to yDate and keeps it in step with the date's state. The setters let
 * yDate work out the date and then compute the minute or have FitMinute correct the one that was
 * kept. When a date leaves the range, yDate calls the virtual SetState, which marks the minute
 * invalid along with it. Parse cuts a text before the word that holds the first colon and gives
 * the two pieces to the date and time validators.
 */
#include "core/dates/datetime.h"

#include <string>

#include "core/dates/calendar.h"
#include "win16/dos.h"

DEFINE_CLASS_IDENTITY(yDateTime, yDate)

using namespace dates;

// NoClock keeps the base from reading the clock as well, so date and minute come from the single
// reading in SetNow.
yDateTime::yDateTime() : yDate(NoClock{}) {
    SetNow();
}

yDateTime::yDateTime(int16_t state) : yDate(state) {
    // While the base is being constructed its own SetState runs, not the override, so the minute
    // is still 0 here and has to become -1 for an invalid date.
    FitMinute();
}

yDateTime::yDateTime(int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute)
    : yDate(NoClock{}) {
    Set(month, day, year, hour, minute);
}

yDateTime::yDateTime(const yDateTime& other) : yDate(other), minute_(other.minute_) {
    FitMinute();
}

yDateTime& yDateTime::operator=(const yDateTime& other) = default;

yDateTime::~yDateTime() = default;

void yDateTime::FitMinute() {
    // The base test is needed because this class's IsState also looks at minute_, the very value
    // being corrected.
    if (yDate::IsState(kNull))
        minute_ = 0;
    else if (yDate::IsState(kInvalid))
        minute_ = -1;
    else if (minute_ < 0 || minute_ >= 1440)
        minute_ = 0;
}

void yDateTime::SetNow() {
    std::time_t now = crt_time(nullptr);
    const std::tm* t = crt_localtime(&now);
    if (!t) {
        SetState(kInvalid);
        return;
    }
    minute_ = static_cast<int16_t>(t->tm_hour * 60 + t->tm_min);
    SetFromClock(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday);
    FitMinute();
}

void yDateTime::SetState(int16_t state) {
    yDate::SetState(state);
    minute_ = state == kInvalid ? -1 : 0;
}

void yDateTime::SetDate(int16_t month, int16_t day, int16_t year) {
    // The qualified call matters: the three-argument Set of this class calls SetDate and would
    // recurse without end.
    yDate::Set(month, day, year);
    FitMinute();
}

void yDateTime::Set(int16_t month, int16_t day, int16_t year, int16_t hour, int16_t minute) {
    yDate::Set(month, day, year);
    if (yDate::IsState(kNull) || yDate::IsState(kInvalid)) {
        FitMinute();
        return;
    }
    // For 1 January 1996 with hour -1 and minute 30 the total is -30. FloorDiv gives -1 day, the
    // minute becomes -30 + 1440 = 1410, and the result is 23:30 on 31 December 1995.
    int32_t total = hour * 60 + minute;
    int32_t days = static_cast<int32_t>(FloorDiv(total, 1440));
    minute_ = static_cast<int16_t>(total - days * 1440);
    // This comes after minute_ is stored, so that if the date leaves the range the -1 written by
    // SetState stays.
    if (days != 0) SetDayNumber(static_cast<int64_t>(DayNumber()) + days);
}

int16_t yDateTime::IsState(int16_t state) const {
    if (state == kInvalid) return yDate::IsState(kInvalid) && minute_ == -1 ? 1 : 0;
    return yDate::IsState(kNull) && minute_ == 0 ? 1 : 0;
}

uint32_t yDateTime::GetMinutes() const {
    return MinuteCount(DayNumber(), minute_);
}

// The count gives 00:00 of the first day the value 1, so one is taken off before the remainder:
// 1440 gives minute 1439, and 1441 gives minute 0 of the next day.
void yDateTime::SetMinutes(uint32_t minutes) {
    yDate::SetMinutes(minutes);
    if (minutes == 0)
        minute_ = 0;
    else if (minutes == 0xFFFFFFFFu)
        minute_ = -1;
    else
        minute_ = static_cast<int16_t>((minutes - 1) % 1440u);
}

void yDateTime::Format(cString& out, int16_t option, int16_t timeOnly) const {
    out.Clear();
    if (yDate::IsState(kNull) || yDate::IsState(kInvalid)) return;
    // A copy of the settings with the designators this text always uses.
    yIntlSettings intl = yIntlSettings::Current();
    // Only the designators are fixed; the leading zero of the hour still follows the user's
    // setting. Minute 5 gives "12:05am" and minute 1410 gives "11:30pm".
    intl.am = "am";
    intl.pm = "pm";
    yPictureValues v;
    v.hour = minute_ / 60;
    v.minute = minute_ % 60;
    if (!timeOnly) {
        yDate::Format(out, option);
        out.Append("  ");
    }
    cStr255 time;
    time.Assign(FormatPicture("%%HR:%%MI%%HD", v, intl).c_str());
    out.Append(time.Text());
}

namespace {

// The start of the word that holds position pos.
int WordStart(const char* text, int pos) {
    while (pos > 0 && text[pos - 1] != ' ' && text[pos - 1] != '\t')
        --pos;
    return pos;
}

} // namespace

int16_t yDateTime::ParseDatePart(const cString& text, BEDDATETIME& rec) {
    return BEDVALIDDATE(text.Text(), text.Length(), &rec, yIntlSettings::Current());
}

int16_t yDateTime::ParseTimePart(const cString& text, BEDDATETIME& rec) {
    return BEDVALIDTIME(text.Text(), text.Length(), &rec, yIntlSettings::Current());
}

int16_t yDateTime::Parse(const cString& text, BEDDATETIME& rec) {
    int colon = text.Find(':');
    if (colon < 0) return ParseDatePart(text, rec);
    // Cutting at a word start keeps a designator with its time: "15 October 1995 3:30 pm" splits
    // before the 3.
    int start = WordStart(text.Text(), colon);
    cDynString datePart(text.Sub(0, start).c_str());
    cDynString timePart(text.Sub(start).c_str());
    if (!ParseDatePart(datePart, rec)) return 0;
    BEDDATETIME work{};
    if (!ParseTimePart(timePart, work)) return 0;
    rec.hour = work.hour;
    rec.minute = work.minute;
    rec.second = work.second;
    rec.hundredths = work.hundredths;
    rec.timeSet = work.timeSet;
    return 1;
}

bool operator<(const yDateTime& a, const yDateTime& b) {
    auto da = static_cast<uint32_t>(a.DayNumber()), db = static_cast<uint32_t>(b.DayNumber());
    if (da != db) return da < db;
    return static_cast<uint16_t>(a.MinuteOfDay()) < static_cast<uint16_t>(b.MinuteOfDay());
}
bool operator<=(const yDateTime& a, const yDateTime& b) {
    return !(b < a);
}
bool operator>(const yDateTime& a, const yDateTime& b) {
    return b < a;
}
bool operator>=(const yDateTime& a, const yDateTime& b) {
    return !(a < b);
}
bool operator==(const yDateTime& a, const yDateTime& b) {
    return a.DayNumber() == b.DayNumber() && a.MinuteOfDay() == b.MinuteOfDay();
}
bool operator!=(const yDateTime& a, const yDateTime& b) {
    return !(a == b);
}
