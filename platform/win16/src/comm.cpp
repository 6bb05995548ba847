// Serial ports over termios; see win16/comm.h for the settings.
#include "win16/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "commstate.h"
#include "settings.h"
#include "win16/kernel.h"

namespace {

// Drives up to nine serial ports as host terminal devices opened without blocking. OpenComm turns
// a name into an index, opens the device that the port's setting names and applies default
// settings; the index is then the cid for the other calls, which look the port up through Open and
// fail in their own way when it is closed. New settings pass through Apply and DcbToTermios, and a
// port keeps a DCB only once the device has taken it. Errors from reads and writes collect in the
// port until GetCommError hands them over.
constexpr int kPorts = 9;

struct Port {
    // -1 marks the port as closed; Open relies on this.
    int fd = -1;
    DCB dcb{};
    // CE_ bits gathered by ReadComm and WriteComm until GetCommError clears them.
    UINT error = 0;
};

std::array<Port, kPorts>& Ports() {
    static std::array<Port, kPorts> ports;
    return ports;
}

// Null for a cid outside 0 to 8 as well as for a closed port, so callers need one test.
Port* Open(int cid) {
    if (cid < 0 || cid >= kPorts) return nullptr;
    Port& p = Ports()[static_cast<size_t>(cid)];
    return p.fd >= 0 ? &p : nullptr;
}

std::string Setting(int cid, const char* suffix) {
    return win16::PortSetting(cid + 1, suffix);
}

void Trace(int cid, const std::string& text) {
    std::string path = win16::GetSetting(win16::Setting::CommTrace);
    if (path.empty()) return;
    // Opened for appending and closed again for each line, so an entry is on file at once; a
    // failed open just loses the line.
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%u COM%d %s\n", static_cast<unsigned>(GetTickCount()), cid + 1,
                     text.c_str());
        std::fclose(f);
    }
}

// A modem-control change for a peer that cannot see the lines (a pseudo-terminal).
void SignalLine(int cid, const char* line, int on) {
    std::string path = Setting(cid, "_LINES");
    if (path.empty()) return;
    // O_NONBLOCK makes opening a FIFO without a reader fail at once instead of hanging the caller.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0600);
    if (fd < 0) return; // a FIFO nobody reads
    char text[16];
    int n = std::snprintf(text, sizeof text, "%s %d\n", line, on);
    if (::write(fd, text, static_cast<size_t>(n)) != n) Trace(cid, "lines file write failed");
    ::close(fd);
}

struct Rate {
    unsigned bps;
    UINT code;
    speed_t speed;
};
constexpr Rate kRates[] = {
    {110, CBR_110, B110},    {300, CBR_300, B300},       {600, CBR_600, B600},
    {1200, CBR_1200, B1200}, {2400, CBR_2400, B2400},    {4800, CBR_4800, B4800},
    {9600, CBR_9600, B9600}, {19200, CBR_19200, B19200}, {38400, CBR_38400, B38400},
    {57600, 0, B57600},
};

// Takes a plain rate or its CBR_ code: 9600 and CBR_9600 find the same entry. 57600 has no code,
// and the test for 0 keeps a baud of 0 from matching it.
const Rate* FindRate(UINT baud) {
    for (const Rate& r : kRates)
        if (baud == r.bps || (r.code != 0 && baud == r.code)) return &r;
    return nullptr;
}

} // namespace

// Does its checks before it touches t, so a refused DCB leaves t as it was.
int win16::DcbToTermios(const DCB& d, termios& t) {
    const Rate* rate = FindRate(d.BaudRate);
    if (!rate) return IE_BAUDRATE;
    if (d.ByteSize < 5 || d.ByteSize > 8) return IE_BYTESIZE;
    if (d.Parity > SPACEPARITY || d.StopBits > TWOSTOPBITS) return IE_DEFAULT;
    cfmakeraw(&t);
    // Clears whatever the device had set in these fields, since the lines below only add bits.
    // HUPCL goes too, so closing the port does not drop the modem lines.
    t.c_cflag &=
        ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    // CLOCAL ignores the carrier line, so a device without one still works, and CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[d.ByteSize - 5];
    switch (d.Parity) {
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without it.
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // termios has no 1.5 stop bits, so that setting gets two.
    if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (d.fOutxCtsFlow || d.fRtsflow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // IXON lets the peer pause our output; IXOFF lets the driver pause the peer's.
    if (d.fOutX) t.c_iflag |= IXON;
    if (d.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    // With both at 0 a read returns at once, with 0 bytes when nothing waits.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, rate->speed);
    cfsetospeed(&t, rate->speed);
    return 0;
}

namespace {

DCB DefaultDcb(int cid) {
    DCB d{};
    d.Id = static_cast<BYTE>(cid);
    d.BaudRate = 9600;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.fBinary = 1;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

std::string Describe(const DCB& d) {
    static const char parity[] = "noems";
    static const char* stops[] = {"1", "1.5", "2"};
    const char* flow =
        d.fOutX || d.fInX ? "xon" : (d.fOutxCtsFlow || d.fRtsflow ? "rtscts" : "none");
    char text[96];
    std::snprintf(text, sizeof text, "state %u,%c,%u,%s flow %s", d.BaudRate,
                  d.Parity <= SPACEPARITY ? parity[d.Parity] : '?', d.ByteSize,
                  d.StopBits <= TWOSTOPBITS ? stops[d.StopBits] : "?", flow);
    return text;
}

// Starts from the device's present termios and records the DCB only after tcsetattr succeeds, so a
// refusal leaves GetCommState reporting the old settings.
int Apply(int cid, Port& p, const DCB& d) {
    termios t{};
    if (::tcgetattr(p.fd, &t) != 0) return IE_HARDWARE;
    int rc = win16::DcbToTermios(d, t);
    if (rc != 0) return rc;
    if (::tcsetattr(p.fd, TCSANOW, &t) != 0) return IE_HARDWARE;
    p.dcb = d;
    p.dcb.Id = static_cast<BYTE>(cid);
    Trace(cid, Describe(p.dcb));
    return 0;
}

// "COMn" or "COMn:" -> n - 1, else -1.
int PortIndex(const char* name, const char** rest) {
    if (!name || std::strlen(name) < 4) return -1;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return -1;
    // One digit only: COM1 gives 0 and COM9 gives 8, which fits the kPorts entries.
    if (name[3] < '1' || name[3] > '9') return -1;
    const char* r = name + 4;
    if (*r == ':') ++r;
    if (rest) *rest = r;
    return name[3] - '1';
}

} // namespace

int OpenComm(LPCSTR name, UINT, UINT) {
    const char* rest = nullptr;
    int cid = PortIndex(name, &rest);
    if (cid < 0 || *rest != 0) return IE_BADID;
    Port& p = Ports()[static_cast<size_t>(cid)];
    if (p.fd >= 0) return IE_OPEN;
    std::string device = Setting(cid, "");
    if (device.empty()) {
        Trace(cid, "open refused: no device set");
        return IE_BADID;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
        Trace(cid, std::string("open failed: ") + std::strerror(fd < 0 ? errno : ENOTTY));
        if (fd >= 0) ::close(fd);
        return IE_HARDWARE;
    }
    // Set before Apply, which works on p.fd; a failure below puts it back to -1.
    p.fd = fd;
    p.error = 0;
    Trace(cid, "open");
    if (Apply(cid, p, DefaultDcb(cid)) != 0) {
        Trace(cid, "open failed: the device takes no settings");
        ::close(fd);
        p.fd = -1;
        return IE_HARDWARE;
    }
    return cid;
}

int CloseComm(int cid) {
    Port* p = Open(cid);
    if (!p) return -1;
    ::close(p->fd);
    p->fd = -1;
    Trace(cid, "close");
    return 0;
}

// Parses text such as "COM1:96,e,7,1,x" into 9600 baud, even parity, 7 data bits, one stop bit and
// XON/XOFF. An empty field keeps its default, and *dcb is written only when every field passes.
int BuildCommDCB(LPCSTR def, DCB* dcb) {
    const char* rest = nullptr;
    int cid = PortIndex(def, &rest);
    if (cid < 0 || !dcb) return -1;
    DCB d = DefaultDcb(cid);
    // baud, parity, data bits, stop bits, optional x (XON/XOFF) or p (hardware)
    std::string fields[5];
    int n = 0;
    // Spaces are dropped, and the loop stops at a fifth comma, so n never indexes past fields[4].
    for (const char* s = rest; *s && n < 5; ++s) {
        if (*s == ',')
            ++n;
        else if (*s != ' ')
            fields[n] += *s;
    }
    if (!fields[0].empty()) {
        char* end = nullptr;
        unsigned long b = std::strtoul(fields[0].c_str(), &end, 10);
        if (*end || b == 0) return -1;
        // Two digits mean hundreds, as the mode command has it ("96" = 9600).
        if (fields[0].size() == 2) b *= 100;
        if (b == 11) b = 110;
        if (b > 0xFFFF || !FindRate(static_cast<UINT>(b))) return -1;
        d.BaudRate = static_cast<UINT>(b);
    }
    if (!fields[1].empty()) {
        static const char codes[] = "noems";
        const char* at =
            fields[1].size() == 1
                ? std::strchr(codes, std::tolower(static_cast<unsigned char>(fields[1][0])))
                : nullptr;
        if (!at) return -1;
        d.Parity = static_cast<BYTE>(at - codes);
    }
    if (!fields[2].empty()) {
        if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') return -1;
        d.ByteSize = static_cast<BYTE>(fields[2][0] - '0');
    }
    if (!fields[3].empty()) {
        if (fields[3] == "1")
            d.StopBits = ONESTOPBIT;
        else if (fields[3] == "1.5")
            d.StopBits = ONE5STOPBITS;
        else if (fields[3] == "2")
            d.StopBits = TWOSTOPBITS;
        else
            return -1;
    }
    if (!fields[4].empty()) {
        char f = static_cast<char>(std::tolower(static_cast<unsigned char>(fields[4][0])));
        if (fields[4].size() != 1 || (f != 'x' && f != 'p')) return -1;
        d.fOutX = d.fInX = f == 'x';
        d.fOutxCtsFlow = d.fRtsflow = f == 'p';
    }
    *dcb = d;
    return 0;
}

int GetCommState(int cid, DCB* dcb) {
    Port* p = Open(cid);
    if (!p) return IE_NOPEN;
    if (dcb) *dcb = p->dcb;
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (!dcb) return IE_DEFAULT;
    int cid = dcb->Id;
    if (cid >= kPorts) return IE_BADID;
    Port* p = Open(cid);
    if (!p) return IE_NOPEN;
    int rc = Apply(cid, *p, *dcb);
    if (rc != 0) Trace(cid, "state refused (" + std::to_string(rc) + ")");
    return rc;
}

int ReadComm(int cid, LPSTR buf, int size) {
    Port* p = Open(cid);
    if (!p || !buf || size < 0) return 0;
    ssize_t n = ::read(p->fd, buf, static_cast<size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    // An empty line is no error: 0 with no CE_ bit set means nothing has arrived.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    p->error |= CE_IOE;
    return 0;
}

// Returns size when everything went out. When it stops early the result is the negated count
// already written, so 10 of 30 bytes gives -10, and CE_TXFULL or CE_IOE tells why.
int WriteComm(int cid, LPCSTR buf, int size) {
    Port* p = Open(cid);
    if (!p || !buf || size < 0) return 0;
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(p->fd, buf + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        p->error |= (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? CE_IOE : CE_TXFULL;
        return -done;
    }
    return done;
}

int FlushComm(int cid, int queue) {
    Port* p = Open(cid);
    if (!p) return IE_NOPEN;
    if (queue != COMM_TRANSMIT_QUEUE && queue != COMM_RECEIVE_QUEUE) return IE_DEFAULT;
    ::tcflush(p->fd, queue == COMM_RECEIVE_QUEUE ? TCIFLUSH : TCOFLUSH);
    Trace(cid, queue == COMM_RECEIVE_QUEUE ? "flush receive" : "flush transmit");
    return 0;
}

// Reports the queue sizes and the collected error bits, then clears the bits, so a second call
// returns 0 unless something new failed.
int GetCommError(int cid, COMSTAT* stat) {
    Port* p = Open(cid);
    if (!p) return CE_MODE;
    int in = 0, out = 0;
    if (::ioctl(p->fd, FIONREAD, &in) != 0) in = 0;
    if (::ioctl(p->fd, TIOCOUTQ, &out) != 0) out = 0;
    if (stat) {
        stat->status = 0;
        // Counts are capped at 0xFFFF, so 70000 waiting bytes read as 65535.
        stat->cbInQue = static_cast<UINT>(in < 0 ? 0 : (in > 0xFFFF ? 0xFFFF : in));
        stat->cbOutQue = static_cast<UINT>(out < 0 ? 0 : (out > 0xFFFF ? 0xFFFF : out));
    }
    UINT e = p->error;
    p->error = 0;
    return e;
}

LONG EscapeCommFunction(int cid, int func) {
    Port* p = Open(cid);
    if (!p) return -1;
    switch (func) {
    case SETDTR:
    case CLRDTR:
    case SETRTS:
    case CLRRTS: {
        bool dtr = func == SETDTR || func == CLRDTR;
        int on = func == SETDTR || func == SETRTS;
        int bits = dtr ? TIOCM_DTR : TIOCM_RTS;
        // A pseudo-terminal has no modem lines: its peer learns of the change from the lines
        // file instead.
        ::ioctl(p->fd, on ? TIOCMBIS : TIOCMBIC, &bits);
        Trace(cid, std::string(dtr ? "DTR " : "RTS ") + (on ? "1" : "0"));
        SignalLine(cid, dtr ? "DTR" : "RTS", on);
        return 0;
    }
    case SETXOFF:
        ::tcflow(p->fd, TCOOFF);
        return 0;
    case SETXON:
        ::tcflow(p->fd, TCOON);
        return 0;
    case RESETDEV:
        return 0;
    default:
        return -1;
    }
}

// Waits until the port has input or the tick count reaches deadline. Without an open port it is a
// plain sleep that ends in FALSE.
BOOL Win16WaitComm(int cid, DWORD deadline) {
    Port* p = cid < 0 ? nullptr : Open(cid);
    auto readable = [p](int ms) {
        if (!p) {
            if (ms > 0) ::poll(nullptr, 0, ms);
            return false;
        }
        pollfd pfd{p->fd, POLLIN, 0};
        int n = ::poll(&pfd, 1, ms);
        if (n <= 0) return false;
        if (pfd.revents & POLLIN) {
            int waiting = 0;
            if (::ioctl(p->fd, FIONREAD, &waiting) == 0 && waiting > 0) return true;
        }
        // A hung-up peer reads as ready with nothing to read: sleep out the wait instead.
        if (ms > 0) ::poll(nullptr, 0, ms);
        return false;
    };
    for (;;) {
        // Unsigned subtraction survives the tick count's wrap: deadline 5 with the clock at
        // 0xFFFFFFFB leaves 10. A deadline already passed gives a huge value, which the next line
        // takes as no time left.
        DWORD left = deadline - GetTickCount();
        if (left == 0 || left > 0x7FFFFFFFu) return readable(0);
        // A frozen clock would not reach the deadline by itself, so the wait is skipped by moving
        // virtual time on by what is left.
        if (win16::ClockFrozen()) {
            if (readable(0)) return TRUE;
            win16::AdvanceClock(left);
            return FALSE;
        }
        if (readable(static_cast<int>(left))) return TRUE;
    }
}
