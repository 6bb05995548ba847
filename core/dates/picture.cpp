/*
 * Turns dates and times into text and reads them back under the international settings of WIN.INI.
 * FormatPicture goes through a picture once and replaces its four-character codes with values. The
 * validators trim the text, take it apart, check the parts and write the record last, so a refused
 * text changes nothing in it. Callers pass the settings in, usually fresh from Current, and the
 * date validator relies on yDate to find days that do not exist.
 */
#include "core/dates/picture.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "core/dates/date.h"
#include "win16/kernel.h"
#include "win16/user.h"

namespace {

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

std::string ProfileText(const char* key, const char* def) {
    char buf[32];
    // The returned length leaves out the terminating zero, so at most 31 characters of a value are
    // kept.
    int n = GetProfileString("intl", key, def, buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

bool SameText(const std::string& a, const std::string& b) {
    return lstrcmpi(a.c_str(), b.c_str()) == 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The text without the blanks around it.
std::string Trimmed(const char* text, int count) {
    if (!text || count <= 0) return "";
    int from = 0, to = count;
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return std::string(text + from, static_cast<size_t>(to - from));
}

// The length limit also protects ToInt and the later casts: four digits give at most 9999, which
// fits 16 bits.
bool AllDigits(const std::string& s, size_t maxLen) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

int ToInt(const std::string& digits) {
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

// Month 1 to 12 of a full or three-letter month name, or 0.
int MonthOfName(const std::string& s) {
    for (int m = 1; m <= 12; ++m) {
        std::string name = kMonths[m - 1];
        // Case is ignored and just these two lengths match: "OCT" and "october" are found, "Sept"
        // is not.
        if (SameText(s, name) || SameText(s, name.substr(0, 3))) return m;
    }
    return 0;
}

} // namespace

yIntlSettings yIntlSettings::Current() {
    yIntlSettings s;
    auto order = static_cast<int16_t>(GetProfileInt("intl", "iDate", 0));
    // An order outside 0 to 2 falls back to month-day-year.
    s.dateOrder = order >= 0 && order <= 2 ? order : 0;
    std::string sep = ProfileText("sDate", "/");
    // A separator that is empty or longer than one character leaves the default "/" in place.
    if (sep.size() == 1) s.dateSeparator = sep[0];
    s.hourZero = GetProfileInt("intl", "iTLZero", 0) == 1 ? 1 : 0;
    s.am = ProfileText("s1159", "AM");
    s.pm = ProfileText("s2359", "PM");
    return s;
}

const char* MonthName(int month) {
    return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

std::string FormatPicture(const char* picture, const yPictureValues& v, const yIntlSettings& intl) {
    std::string out;
    for (const char* p = picture; *p;) {
        // The tests run left to right and stop at the terminating zero, so nothing past the end is
        // read. A cut-off code such as "%%D" at the end is copied as text.
        if (p[0] != '%' || p[1] != '%' || !p[2] || !p[3]) {
            out += *p++;
            continue;
        }
        std::string code(p + 2, 2);
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        int hour12 = v.hour % 12 == 0 ? 12 : v.hour % 12;
        if (code == "D#") {
            out += std::to_string(v.day);
        } else if (code == "MN") {
            out += MonthName(v.month);
        } else if (code == "Y#") {
            out += std::to_string(v.year);
        } else if (code == "HR") {
            if (intl.hourZero && hour12 < 10) out += '0';
            out += std::to_string(hour12);
        } else if (code == "MI") {
            if (v.minute < 10) out += '0';
            out += std::to_string(v.minute);
        } else if (code == "HD") {
            out += v.hour < 12 ? intl.am : intl.pm;
        } else {
            // An unknown code gives up just its first character and the scan resumes at the next,
            // so "%%%D#" yields a percent sign and then the day.
            out += *p++;
            continue;
        }
        p += 4;
    }
    return out;
}

int16_t BEDVALIDDATE(const char* text, int count, BEDDATETIME* rec, const yIntlSettings& intl) {
    if (!rec) return 0;
    std::string s = Trimmed(text, count);
    // Split into fields at blanks, commas and the date separators.
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        // Empty fields are dropped, so the comma and blank in "October 15, 1995" count as one
        // break.
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
    };
    bool separated = false; // fields were split by separators, not blanks alone
    for (char c : s) {
        if (c == '/' || c == '-' || c == '.' || c == intl.dateSeparator) {
            // A blank has already closed the field before it, so "10 / 15 / 1995" is refused just
            // like "10//1995".
            if (cur.empty()) return 0; // empty field
            separated = true;
            flush();
        } else if (IsBlank(c) || c == ',') {
            flush();
        } else {
            cur += c;
        }
    }
    flush();
    if (parts.size() != 3) return 0;

    int year = 0, month = 0, day = 0;
    if (int m = MonthOfName(parts[1]); m && AllDigits(parts[0], 2) && AllDigits(parts[2], 4)) {
        day = ToInt(parts[0]); // 15 October 1995
        month = m;
        year = ToInt(parts[2]);
    } else if (int m0 = MonthOfName(parts[0]);
               m0 && AllDigits(parts[1], 2) && AllDigits(parts[2], 4)) {
        month = m0; // October 15, 1995
        day = ToInt(parts[1]);
        year = ToInt(parts[2]);
    } else {
        // Numbers split by blanks alone, as in "10 15 1995", are not taken as a date.
        if (!separated) return 0;
        // Positions of month, day and year for each order.
        static const size_t kOrder[3][3] = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}};
        // The order is checked again because a caller can fill in the settings without Current,
        // and it indexes the table.
        const size_t* at = kOrder[intl.dateOrder >= 0 && intl.dateOrder <= 2 ? intl.dateOrder : 0];
        // With order 2, "1995-10-15" takes the month from field 1, the day from field 2 and the
        // year from field 0.
        size_t m = at[0], d = at[1], y = at[2];
        if (!AllDigits(parts[y], 4) || !AllDigits(parts[m], 2) || !AllDigits(parts[d], 2)) return 0;
        year = ToInt(parts[y]);
        month = ToInt(parts[m]);
        day = ToInt(parts[d]);
    }
    // No century is added to a short year: 95 means the year 95.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    // A day the month lacks, or one of the days dropped in October 1582, counts on to
    // another date: refuse it.
    yDate check(static_cast<int16_t>(month), static_cast<int16_t>(day), static_cast<int16_t>(year));
    if (check.Year() != year || check.Month() != month || check.Day() != day) return 0;
    rec->year = static_cast<int16_t>(year);
    rec->month = static_cast<int16_t>(month);
    rec->day = static_cast<int16_t>(day);
    rec->dateSet = 1;
    return 1;
}

int16_t BEDVALIDTIME(const char* text, int count, BEDDATETIME* rec, const yIntlSettings& intl) {
    if (!rec) return 0;
    std::string s = Trimmed(text, count);
    size_t i = 0;
    // Reads minLen to maxLen digits from position i and moves i past them. Further digits are left
    // for the next check, so "123:00" fails where the colon is expected.
    auto number = [&](size_t minLen, size_t maxLen, int* out) {
        size_t from = i;
        while (i < s.size() && i - from < maxLen && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
        if (i - from < minLen) return false;
        *out = ToInt(s.substr(from, i - from));
        return true;
    };
    int hour = 0, minute = 0, second = 0;
    if (!number(1, 2, &hour) || i >= s.size() || s[i++] != ':' || !number(2, 2, &minute)) return 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!number(2, 2, &second)) return 0;
    }
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    std::string designator = s.substr(i);
    if (minute > 59 || second > 59) return 0;
    if (designator.empty()) {
        if (hour > 23) return 0;
    } else {
        bool am = SameText(designator, "am") || SameText(designator, intl.am);
        bool pm = SameText(designator, "pm") || SameText(designator, intl.pm);
        // am equals pm when the designator matches neither, and also when the settings use the
        // same text for both; either way the half day is unknown.
        if (am == pm || hour < 1 || hour > 12) return 0;
        // The remainder turns 12 into 0 first, so 12 am is hour 0, 12 pm is 12 and 3 pm is 15.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    rec->hour = static_cast<int16_t>(hour);
    rec->minute = static_cast<int16_t>(minute);
    rec->second = static_cast<int16_t>(second);
    rec->hundredths = 0;
    rec->timeSet = 1;
    return 1;
}
