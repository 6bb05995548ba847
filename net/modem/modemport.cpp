// The modem's port: opening and settings from SOCKET.INI, slow writes, reply waits, the DTR
// drop and the hang-up.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dialup/commset.h"
#include "core/module/registry.h"
#include "framework/inifile.h"
#include "net/modem/modemsettings.h"
#include "win16/comm.h"
#include "win16/kernel.h"

// Opens the COM port that SOCKET.INI names, applies its line settings, and gives the script timed
// writes and waits for replies. OpenPort must come first: it fills dcb_, whose Id the reads,
// writes and line signals use. Received text gathers in a window that MatchReply judges after each
// read, until it decides or responseTimeout_ runs out. All the timed waits rest on WaitSince,
// which measures from a start tick.
DEFINE_CLASS_IDENTITY(yModemSettings, cObject)

namespace {

std::string Upper(const cString& s) {
    std::string u = s.Text();
    // The inner cast matters: std::toupper is undefined for a negative value, which a char above
    // 0x7F can be.
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool Contains(const char* text, const char* what) {
    return std::strstr(text, what) != nullptr;
}

// Waits until ms have passed since start or, with a port, until it has bytes to read (true).
// A tick deadline holds at most 0x7FFFFFFF ms ahead, so a longer wait goes in pieces.
bool WaitSince(int cid, DWORD start, uint32_t ms) {
    for (;;) {
        DWORD now = GetTickCount();
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, 32 ms.
        DWORD elapsed = now - start;
        if (elapsed >= ms) return false;
        DWORD piece = std::min<DWORD>(ms - elapsed, 0x7FFFFFFFu);
        if (Win16WaitComm(cid, now + piece) && cid >= 0) return true;
    }
}

} // namespace

int16_t MatchReply(const char* text, const char* expected, int16_t mode) {
    switch (mode) {
    case yModemSettings::kExpected:
        return Contains(text, expected) ? 1 : 0;
    case yModemSettings::kDialResult: {
        // The first row found wins, so a text that holds both CONNECT and BUSY counts as
        // connected. The pieces are matched with their case and need not start the word, so "USY"
        // finds BUSY even when its B was lost.
        static const struct {
            const char* text;
            int16_t result;
        } rows[] = {{"ECT", 1},
                    {"USY", yModemSettings::kBusy},
                    {"ICE", yModemSettings::kVoice},
                    {"NO CA", yModemSettings::kNoCarrier},
                    {"NO DIALTONE", yModemSettings::kNoDialtone}};
        for (const auto& r : rows)
            if (Contains(text, r.text)) return r.result;
        return 0;
    }
    case yModemSettings::kExpectedOrAbort:
        // The expected text is tested before the "?", so a prompt that itself contains a question
        // mark still counts as a match. The -2 means abort here, not kBusy.
        if (Contains(text, expected)) return 1;
        return Contains(text, "?") ? -2 : 0;
    default:
        return 0;
    }
}

uint32_t CommSettingMs(const char* key, uint32_t def) {
    cIniFile* ini = GetIniFile();
    cStr32 text;
    if (!ini || !ini->GetString("COMM", key, text)) return def;
    // Decimal digits after optional blanks; a sign or anything else ends the number, and a
    // negative time means none.
    const char* p = text.Text();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-') return 0;
    if (*p == '+') ++p;
    uint64_t v = 0;
    // Clamping at each digit keeps v * 10 within 64 bits, so 99999999999 gives 0xFFFFFFFF and does
    // not wrap. "1500 ms" gives 1500, and a text without digits gives 0, not def.
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min<uint64_t>(v * 10 + static_cast<unsigned>(*p - '0'), 0xFFFFFFFFu);
    return static_cast<uint32_t>(v);
}

// prefs_ is declared before set_ and so is built first; set_ is read from it and must stay after
// it in the class.
yModemSettings::yModemSettings(uint16_t responseTimeout, uint16_t charDelay)
    : responseTimeout_(responseTimeout), charDelay_(charDelay), set_(prefs_.Set()) {}

yModemSettings::~yModemSettings() = default;

int16_t yModemSettings::OpenPort(int16_t inQueue, int16_t outQueue) {
    cIniFile profile(StackProfilePath().c_str());
    int32_t com = 0;
    if (!*profile.Path() || !profile.GetInt("SLIP", "COM", com)) {
        LogDialup("modem: SOCKET.INI names no COM port");
        return -1;
    }
    std::string name = "COM" + std::to_string(com);
    int cid = OpenComm(name.c_str(), static_cast<UINT>(inQueue), static_cast<UINT>(outQueue));
    if (cid < 0) {
        LogDialup("modem: " + name + " cannot be opened (" + std::to_string(cid) + ")");
        return static_cast<int16_t>(cid);
    }
    FlushComm(cid, COMM_TRANSMIT_QUEUE);
    FlushComm(cid, COMM_RECEIVE_QUEUE);
    GetCommState(cid, &dcb_);
    // Id is stored after GetCommState, which overwrites the structure, and before ConfigurePort,
    // whose SetCommState finds the port by it.
    dcb_.Id = static_cast<BYTE>(cid);
    ConfigurePort(profile);
    return static_cast<int16_t>(cid);
}

void yModemSettings::ConfigurePort(const cIniFile& profile) {
    cStr32 baud;
    if (!profile.GetString("SLIP", "Baud", baud) && set_) baud = set_->Speed;
    long rate = baud.ToLong();
    // BaudRate is a 16-bit field: 57600 fits, while 115200 is above 65535, so it is logged and the
    // port keeps the rate it was opened with.
    if (rate > 0 && rate <= 0xFFFF)
        dcb_.BaudRate = static_cast<UINT>(rate);
    else
        LogDialup(std::string("modem: baud rate \"") + baud.Text() + "\" is not used");
    int32_t v = 8;
    profile.GetInt("SLIP", "DataBits", v);
    dcb_.ByteSize = static_cast<BYTE>(v);
    // 1 and 2 give one and two stop bits (stored files rely on 2 being two); 3, as value - 1,
    // is two as well. Any other value would make the port refuse its whole state.
    v = 1;
    profile.GetInt("SLIP", "StopBits", v);
    if (v == 2 || v == 3) {
        dcb_.StopBits = TWOSTOPBITS;
    } else {
        if (v != 1)
            LogDialup("modem: StopBits=" + std::to_string(v) + " is not used; one stop bit");
        dcb_.StopBits = ONESTOPBIT;
    }
    cStr32 text;
    profile.GetString("SLIP", "Parity", text);
    std::string parity = Upper(text);
    // Only the single letters count, in either case: "e" gives even parity, but "Even" gives none.
    dcb_.Parity = parity == "O" ? ODDPARITY : (parity == "E" ? EVENPARITY : NOPARITY);
    text.Clear();
    profile.GetString("SLIP", "FlowControl", text);
    std::string flow = Upper(text);
    dcb_.fOutxDsrFlow = dcb_.fDtrflow = 0;
    if (flow == "X") {
        dcb_.fOutX = dcb_.fInX = 1;
        dcb_.XonChar = 0x11;
        dcb_.XoffChar = 0x13;
        dcb_.XonLim = dcb_.XoffLim = 100;
        // XON/XOFF and the RTS/CTS lines exclude each other, so each branch turns the other method
        // off. A value other than X or H turns off both.
        dcb_.fOutxCtsFlow = dcb_.fRtsflow = 0;
    } else {
        bool hw = flow == "H";
        dcb_.fOutX = dcb_.fInX = 0;
        dcb_.fOutxCtsFlow = dcb_.fRtsflow = hw ? 1 : 0;
        dcb_.CtsTimeout = hw ? 30 : 0;
        dcb_.DsrTimeout = 0;
    }
    int rc = SetCommState(&dcb_);
    // A refusal is only logged: OpenPort still returns the port's id.
    if (rc != 0) LogDialup("modem: the port refused its settings (" + std::to_string(rc) + ")");
}

bool yModemSettings::ReadWaiting(cString& text, int max) {
    COMSTAT st{};
    GetCommError(dcb_.Id, &st);
    if (st.cbInQue == 0) return false;
    char buf[256];
    int want = std::min<int>({static_cast<int>(st.cbInQue), max, static_cast<int>(sizeof buf)});
    int n = ReadComm(dcb_.Id, buf, want);
    if (n <= 0) {
        // An error: what came before it still counts.
        GetCommError(dcb_.Id, nullptr);
        // On an error ReadComm gives the count as a negative number: -5 means 5 bytes were read
        // into buf.
        n = -n;
        if (n == 0) return false;
    }
    // A sliding window: the newest characters are kept, so a reply after a long stream of
    // other text is still seen.
    std::string all = std::string(text.Text(), static_cast<size_t>(text.Length())) +
                      std::string(buf, static_cast<size_t>(n));
    // A NUL would end the text early for both Assign and the search in MatchReply.
    std::replace(all.begin(), all.end(), '\0', ' ');
    size_t keep = static_cast<size_t>(std::min(text.Capacity(), kWindow));
    // With 250 characters held and 20 read, 270 - 255 = 15 of the oldest go. Joining before the
    // cut lets a reply split over two reads match.
    if (all.size() > keep) all.erase(0, all.size() - keep);
    text.Assign(all.c_str(), static_cast<int>(all.size()));
    return true;
}

int16_t yModemSettings::WaitFor(const cString& expected, int16_t mode) {
    const DWORD start = GetTickCount();
    cStr255 received;
    for (;;) {
        if (GetTickCount() - start >= responseTimeout_) return -1;
        if (!ReadWaiting(received, 256)) {
            // Counting from start gives each pass only the time that is left, so a steady stream
            // of other text cannot extend the time-out.
            WaitSince(dcb_.Id, start, responseTimeout_);
            continue;
        }
        int16_t r = MatchReply(received.Text(), expected.Text(), mode);
        if (r != 0) return r;
    }
}

int16_t yModemSettings::PollResponse(const cString& expected, cString& accumulated, void*,
                                     int16_t mode) {
    if (!ReadWaiting(accumulated, 255)) return -1;
    int16_t r = MatchReply(accumulated.Text(), expected.Text(), mode);
    // An abort is folded into -1, the same as nothing yet; MatchOrAbort on the same accumulated
    // text tells them apart.
    if (mode == kExpectedOrAbort) return r == 1 ? 1 : -1;
    return r != 0 ? r : -1;
}

int16_t yModemSettings::MatchOrAbort(const cString& accumulated, const cString& expected) {
    return MatchReply(accumulated.Text(), expected.Text(), kExpectedOrAbort);
}

int16_t yModemSettings::WriteString(const cString& text) {
    int n = WriteComm(dcb_.Id, text.Text(), text.Length());
    if (n <= 0) GetCommError(dcb_.Id, nullptr);
    return static_cast<int16_t>(n);
}

int16_t yModemSettings::WriteSlowly(const cString& text, uint32_t delay) {
    charDelay_ = delay;
    int16_t count = 0;
    for (int i = 0; i < text.Length(); ++i) {
        // Taken before the write, so the time spent writing is part of the delay. The last
        // character is followed by a delay as well: "@D" and a CR at 50 ms take about 150 ms.
        DWORD t = GetTickCount();
        int n = WriteComm(dcb_.Id, text.Text() + i, 1);
        if (n <= 0)
            GetCommError(dcb_.Id, nullptr);
        else
            count = static_cast<int16_t>(count + n);
        WaitSince(-1, t, charDelay_);
    }
    return count;
}

void yModemSettings::ClosePort() {
    CloseComm(dcb_.Id);
}

void yModemSettings::Delay(uint32_t ms) {
    WaitSince(-1, GetTickCount(), ms);
}

void yModemSettings::PauseSince(DWORD start, uint32_t ms) {
    WaitSince(-1, start, ms);
}

void yModemSettings::DropDTR() {
    EscapeCommFunction(dcb_.Id, CLRDTR);
    // The line stays low for 150 ms so that the modem can notice the drop, then goes up again for
    // the next command.
    Delay(150);
    EscapeCommFunction(dcb_.Id, SETDTR);
}

int16_t yModemSettings::ResetModem() {
    // The escape's guard time, its character delay and the reply time-out.
    uint32_t guard = CommSettingMs("resetPause", 1000);
    uint32_t delay = CommSettingMs("resetDelay", 2);
    uint32_t timeout = CommSettingMs("ResetTimeout", 2000);
    LogDialup("modem: hanging up");
    // The modem takes +++ as an escape only with silence on both sides of it; without these two
    // delays it would pass as data. With the default times a silent modem costs about 1000 + 1000
    // + 2000 ms before DTR is dropped.
    Delay(guard);
    WriteSlowly(cStr32("+++"), delay);
    Delay(guard);
    responseTimeout_ = timeout;
    if (WaitFor(cStr32("OK"), kExpected) != 1) {
        LogDialup("modem: no answer to the escape; DTR dropped");
        DropDTR();
        return -1;
    }
    WriteSlowly(cStr32("ATH0\r"), 50);
    responseTimeout_ = timeout;
    if (WaitFor(cStr32("OK"), kExpected) != 1) {
        LogDialup("modem: no answer to the hang-up; DTR dropped");
        DropDTR();
        return -1;
    }
    return 1;
}
