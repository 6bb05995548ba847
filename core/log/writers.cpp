// The log's typed writers and the line layout.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/log/log.h"
#include "win16/dos.h"

// When not zero, NewLine writes a time stamp with each line break.
extern int32_t g_logTimestamp;

namespace {

constexpr int kHexPerEvent = 20;
constexpr uint32_t kMaxStream = 65535;

// Hundredths of a second at load, the zero of the library clock.
const long g_clockAtLoad = crt_clock();

// Shared by the logs of the process, so their stamps count from the same moment.
uint32_t g_stampBase = 0;
// A flag of its own, because 0 is a possible reading of the timer.
bool g_stampBaseSet = false;

// Signed hexadecimal: upper-case digits without leading zeros, a minus sign and the magnitude
// for a negative value.
void SignedHex(char* buf, size_t size, int32_t v) {
    // Negating as unsigned also works for INT32_MIN, which has no positive counterpart: it gives
    // 80000000, and -255 gives FF.
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    std::snprintf(buf, size, "%s%" PRIX32, v < 0 ? "-" : "", mag);
}

} // namespace

// Measures up to the first zero byte; text that contains zero bytes has to go through WriteBytes
// with its length. A null text is skipped.
void yLog::WriteText(int16_t category, const char* text) {
    if (text) WriteEvent(text, static_cast<uint32_t>(std::strlen(text)), category);
}

void yLog::WriteString(int16_t category, const cString& s) {
    WriteEvent(s.Text(), static_cast<uint32_t>(s.Length()), category);
}

void yLog::WriteBytes(int16_t category, const char* text, int16_t length) {
    if (text && length > 0) WriteEvent(text, static_cast<uint32_t>(length), category);
}

void yLog::WriteLong(int16_t category, int32_t value, int16_t hex) {
    char buf[33];
    if (hex) {
        SignedHex(buf, sizeof buf, value);
    } else {
        std::snprintf(buf, sizeof buf, "%" PRId32, value);
    }
    WriteText(category, buf);
}

void yLog::WriteULong(int16_t category, uint32_t value, int16_t hex) {
    char buf[33];
    std::snprintf(buf, sizeof buf, hex ? "%" PRIX32 : "%" PRIu32, value);
    WriteText(category, buf);
}

void yLog::WriteShort(int16_t category, int16_t value, int16_t hex) {
    // The value widens with its sign, so -1 in hexadecimal reads -1 and not FFFF.
    WriteLong(category, value, hex);
}

void yLog::WriteUShort(int16_t category, uint16_t value, int16_t hex) {
    WriteULong(category, value, hex);
}

void yLog::WriteHex(int16_t category, const void* data, int16_t count) {
    if (!data) return;
    const auto* p = static_cast<const uint8_t*>(data);
    // For 45 bytes left runs 45, 25, 5 and then -15, which ends the loop; a count of zero or less
    // does not enter it.
    for (int left = count; left > 0; left -= kHexPerEvent, p += kHexPerEvent) {
        int n = left < kHexPerEvent ? left : kHexPerEvent;
        // Three characters a byte and the closing zero, 61 in all. Each snprintf below puts its
        // zero where the next byte's digits begin, so the last one ends the text.
        char text[kHexPerEvent * 3 + 1];
        for (int i = 0; i < n; ++i)
            std::snprintf(text + 3 * i, 4, "%02X ", unsigned{p[i]});
        WriteText(category, text);
        // The break goes between events, so a dump of exactly 20 bytes has none.
        if (left > kHexPerEvent) NewLine(category);
    }
}

void yLog::WriteStream(int16_t category, cStream& stream) {
    // WriteEvent would filter as well, but the check has to come first here: a disabled log must
    // not move the stream's position or read from it.
    if (!on_ || !IsCategoryEnabled(category)) return;
    uint32_t length = stream.Length();
    std::vector<char> buf;
    if (length > kMaxStream) {
        WriteText(category, "stream too big to write");
        return;
    }
    try {
        buf.resize(length);
    } catch (const std::bad_alloc&) {
        // Lack of memory is reported in the log like an oversized stream instead of reaching the
        // caller.
        WriteText(category, "stream too big to write");
        return;
    }
    stream.SetPosition(0);
    uint32_t got = length ? stream.Read(buf.data(), length) : 0;
    // A short read writes what arrived, and the count is held to the buffer's size. An empty
    // stream gives an event of length zero, which writes nothing.
    WriteEvent(buf.data(), got > length ? length : got, category);
}

void yLog::WriteClassName(int16_t category, const cObject& object) {
    const cClassRecord* rec = object.ClassId();
    if (rec) WriteText(category, rec->name);
}

void yLog::WriteDosTime(int16_t category, int16_t hex) {
    WriteLong(category, static_cast<int32_t>(crt_clock() - g_clockAtLoad), hex);
}

void yLog::WriteNow(int16_t category) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = crt_time(nullptr);
    const std::tm* t = crt_localtime(&now);
    if (!t) return;
    char buf[32];
    // A fixed width of 24 characters, with the day padded by a blank and the year held to four
    // digits.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", kDays[t->tm_wday % 7],
                  kMonths[t->tm_mon % 12], t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                  (t->tm_year + 1900) % 10000);
    WriteText(category, buf);
}

// Stamp, line break and indentation are separate events, each with the closing blanks of its mode.
// The stamp brings a break of its own, so the text after it starts on the line below.
void yLog::NewLine(int16_t category) {
    if (g_logTimestamp != 0) {
        TIMERINFO ti{sizeof(TIMERINFO), 0, 0};
        TimerCount(&ti);
        // The first call with stamps on sets the base, even if its category is disabled and
        // nothing gets written.
        if (!g_stampBaseSet) {
            g_stampBase = ti.dwmsSinceStart;
            g_stampBaseSet = true;
        }
        // The added one makes the first stamp read 00.001. After 3723004 ms e is 3723005, shown as
        // 1:02 : 03.005. The unsigned difference stays right when the timer wraps.
        uint32_t e = ti.dwmsSinceStart - g_stampBase + 1;
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "\r\n=> %2u:%02u : %02u.%03u", unsigned(e / 3600000u),
                      unsigned(e / 60000u % 60u), unsigned(e / 1000u % 60u), unsigned(e % 1000u));
        WriteText(category, stamp);
    }
    WriteText(category, "\r\n");
    // Just the file and debugger modes are indented; the message box and the log window get the
    // bare break.
    if (mode_ <= kDebugger && indentLevel_ > 0)
        WriteEvent(indentText_, static_cast<uint32_t>(indentLevel_), category);
}

// NewLine writes indentLevel_ characters of indentText_, so the cap must not exceed that text's
// length. From 78 a step leads to 80, not 81.
void yLog::Indent() {
    indentLevel_ =
        static_cast<int16_t>(indentLevel_ + 3 > kMaxIndent ? kMaxIndent : indentLevel_ + 3);
}

void yLog::Outdent() {
    indentLevel_ = static_cast<int16_t>(indentLevel_ - 3 < 0 ? 0 : indentLevel_ - 3);
}
