// Serial ports over a pseudo-terminal: opening, settings into termios, data, lines and waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commstate.h"
#include "win16/comm.h"
#include "win16/kernel.h"
#include "win16/testhooks.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, since the iterator over a failed stream is
// already at its end.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The test holds the master end and plays the device at the far side of the cable; the slave end
// is what COM2 opens, through its path in WIN16_COM2. The tests open the port themselves. Port ids
// count from zero, so COM2 is id 1 throughout.
class Comm : public ::testing::Test {
protected:
    void SetUp() override {
        // Non-blocking, so that Drain can poll an empty line without hanging. O_NOCTTY keeps the
        // terminal from becoming the controlling one of the test process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        // The slave end must be granted and unlocked before it can be opened, so these two calls
        // come ahead of ptsname and open.
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a static buffer that a later call may overwrite; the string keeps a
        // copy.
        slavePath = ::ptsname(master);
        // The test keeps the slave open too, to read its settings.
        slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        dir = fs::temp_directory_path() / ("comm-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("WIN16_COM2", slavePath.c_str(), 1);
        setenv("WIN16_COMTRACE", (dir / "trace").c_str(), 1);
        setenv("WIN16_COM2_LINES", (dir / "lines").c_str(), 1);
    }
    void TearDown() override {
        // Covers tests that leave the port open. After a test that closed it, this returns -1,
        // which does not matter here.
        CloseComm(1);
        // Undoes a freeze left behind when an ASSERT ends the clock test early; the clock is
        // shared by the whole process.
        Win16FreezeClock(false);
        unsetenv("WIN16_COM2");
        unsetenv("WIN16_COMTRACE");
        unsetenv("WIN16_COM2_LINES");
        ::close(slave);
        ::close(master);
        fs::remove_all(dir);
    }
    // Terminal settings belong to the device and not to one descriptor, so reading them through
    // the test's own slave shows what the port set through its descriptor.
    termios Settings() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
    // Collects what the port has sent. It polls at most 50 times with 2 ms between empty reads, so
    // a silent line costs about 100 ms and gives an empty string.
    std::string Drain() {
        std::string out;
        char buf[256];
        for (int i = 0; i < 50; ++i) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            // The first empty read after some data ends the collection; before any data it means
            // the bytes are still on their way.
            if (!out.empty()) break;
            ::usleep(2000);
        }
        return out;
    }
    int master = -1, slave = -1;
    std::string slavePath;
    fs::path dir;
};

TEST_F(Comm, OpenNamesAndRefusals) {
    EXPECT_EQ(OpenComm("LPT1", 256, 128), IE_BADID);
    EXPECT_EQ(OpenComm("COM0", 256, 128), IE_BADID);
    EXPECT_EQ(OpenComm("COM3", 256, 128), IE_BADID); // no device set
    // A port with a device set that cannot be opened is a hardware error, unlike the bad id above
    // for a port with no device at all.
    setenv("WIN16_COM3", (dir / "missing").c_str(), 1);
    EXPECT_EQ(OpenComm("COM3", 256, 128), IE_HARDWARE);
    unsetenv("WIN16_COM3");
    // Lower case and a trailing colon are accepted. The result is the id, one less than the number
    // in the name.
    EXPECT_EQ(OpenComm("com2:", 256, 128), 1);
    EXPECT_EQ(OpenComm("COM2", 256, 128), IE_OPEN);
    EXPECT_EQ(CloseComm(1), 0);
    EXPECT_EQ(CloseComm(1), -1);
    // The null pointer does not matter: a closed port is reported first.
    EXPECT_EQ(GetCommState(1, nullptr), IE_NOPEN);
}

TEST_F(Comm, OpenLeavesTheLineRawLocalAndUpOnClose) {
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    termios t = Settings();
    // CLOCAL makes the line ignore carrier detect, and without HUPCL the last close does not drop
    // the modem lines.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    // No line buffering, no echo and no signals from control characters: bytes arrive one for one.
    // OPOST off does the same for output, where a newline would otherwise be changed.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    DCB d{};
    // The state read back through the port must agree with the termios defaults just checked, 9600
    // baud.
    ASSERT_EQ(GetCommState(1, &d), 0);
    EXPECT_EQ(d.Id, 1);
    EXPECT_EQ(d.BaudRate, 9600);
}

TEST_F(Comm, StateMapsOntoTermios) {
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    // Each row pairs the DCB fields with the termios bits they must become. One and a half stop
    // bits share CSTOPB with two. Mark and space parity both need CMSPAR, and PARODD tells mark
    // from space.
    struct Case {
        UINT baud;
        BYTE size, parity, stop;
        int flow; // 0 none, 1 xon/xoff, 2 rts/cts
        speed_t speed;
        tcflag_t csize, parityBits;
        bool cstopb;
    } cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, 0, B9600, CS8, 0, false},
        {CBR_19200, 7, EVENPARITY, TWOSTOPBITS, 1, B19200, CS7, PARENB, true},
        {2400, 7, ODDPARITY, ONE5STOPBITS, 2, B2400, CS7, PARENB | PARODD, true},
        {57600, 5, SPACEPARITY, ONESTOPBIT, 0, B57600, CS5, PARENB | CMSPAR, false},
        {38400, 6, MARKPARITY, ONESTOPBIT, 2, B38400, CS6, PARENB | CMSPAR | PARODD, false},
    };
    for (const Case& c : cases) {
        DCB d{};
        // Starting from the current state fills in the Id, which SetCommState needs to find the
        // port, and leaves the fields not set below at valid values.
        ASSERT_EQ(GetCommState(1, &d), 0);
        d.BaudRate = c.baud;
        d.ByteSize = c.size;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        d.fOutX = d.fInX = c.flow == 1;
        d.fOutxCtsFlow = d.fRtsflow = c.flow == 2;
        d.XonChar = 0x11;
        d.XoffChar = 0x13;
        // The conversion is tested on a zeroed structure of its own, so size and parity can be
        // checked in full although the pseudo-terminal will not keep them.
        termios t{};
        ASSERT_EQ(win16::DcbToTermios(d, t), 0) << c.baud;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & CSIZE, c.csize) << c.baud;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits) << c.baud;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb) << c.baud;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.flow == 1) << c.baud;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.flow == 1) << c.baud;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.flow == 2) << c.baud;
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_cflag & HUPCL);
        // A pseudo-terminal keeps 8 data bits without parity whatever it is told; the rest
        // reaches the device.
        ASSERT_EQ(SetCommState(&d), 0) << c.baud;
        termios pty = Settings();
        EXPECT_EQ(cfgetospeed(&pty), c.speed) << c.baud;
        EXPECT_EQ((pty.c_cflag & CSTOPB) != 0, c.cstopb) << c.baud;
        EXPECT_EQ((pty.c_iflag & IXON) != 0, c.flow == 1) << c.baud;
        EXPECT_EQ((pty.c_cflag & CRTSCTS) != 0, c.flow == 2) << c.baud;
        EXPECT_TRUE(pty.c_cflag & CLOCAL);
        EXPECT_FALSE(pty.c_cflag & HUPCL);
    }
    // Each bad field is repaired before the next one is spoiled, so each refusal has a single
    // cause: first the rate, then the byte size, then an id with no open port.
    DCB bad{};
    ASSERT_EQ(GetCommState(1, &bad), 0);
    bad.BaudRate = 14400;
    EXPECT_EQ(SetCommState(&bad), IE_BAUDRATE);
    bad.BaudRate = 9600;
    bad.ByteSize = 9;
    EXPECT_EQ(SetCommState(&bad), IE_BYTESIZE);
    bad.ByteSize = 8;
    bad.Id = 4;
    EXPECT_EQ(SetCommState(&bad), IE_NOPEN);
    // 38400 is the rate of the last row above, the last state that was accepted. Had 14400 or the
    // repaired 9600 leaked in, it would show here.
    DCB kept{};
    GetCommState(1, &kept);
    EXPECT_EQ(kept.BaudRate, 38400) << "a refused state changes nothing";
}

TEST_F(Comm, BuildCommDcbParsesModeTexts) {
    // Only the text is parsed; no port is open in this test. "96" is short for 9600, while 9601 is
    // refused, and a trailing ",x" turns on xon/xoff. Rows with rc -1 leave the other columns at
    // zero, unused.
    struct Case {
        const char* text;
        int rc;
        UINT baud;
        BYTE parity, size, stop;
        bool xon;
    } cases[] = {
        {"COM1:9600,n,8,1", 0, 9600, NOPARITY, 8, ONESTOPBIT, false},
        {"COM2:96,E,7,2,x", 0, 9600, EVENPARITY, 7, TWOSTOPBITS, true},
        {"com3:2400,o,7,1.5", 0, 2400, ODDPARITY, 7, ONE5STOPBITS, false},
        {"COM1:9601,n,8,1", -1, 0, 0, 0, 0, false},
        {"COM1:9600,q,8,1", -1, 0, 0, 0, 0, false},
        {"COM1:9600,n,9,1", -1, 0, 0, 0, 0, false},
        {"COM1:9600,n,8,3", -1, 0, 0, 0, 0, false},
        {"LPT1:9600,n,8,1", -1, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        DCB d{};
        ASSERT_EQ(BuildCommDCB(c.text, &d), c.rc) << c.text;
        // After a refusal only the return code is checked, not what the DCB holds.
        if (c.rc) continue;
        EXPECT_EQ(d.BaudRate, c.baud) << c.text;
        EXPECT_EQ(d.Parity, c.parity) << c.text;
        EXPECT_EQ(d.ByteSize, c.size) << c.text;
        EXPECT_EQ(d.StopBits, c.stop) << c.text;
        EXPECT_EQ(d.fOutX != 0, c.xon) << c.text;
    }
}

TEST_F(Comm, DataBothWaysQueuesAndFlush) {
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    EXPECT_EQ(WriteComm(1, "ATZ\r", 4), 4);
    // The carriage return must arrive as it was sent, which shows that output is not translated.
    EXPECT_EQ(Drain(), "ATZ\r");
    ASSERT_EQ(::write(master, "\r\nOK\r\n", 6), 6);
    // The bytes take a moment to cross the terminal, so the queue is counted only after the wait.
    // The deadline is an absolute tick count, not a duration.
    ASSERT_TRUE(Win16WaitComm(1, GetTickCount() + 2000));
    COMSTAT st{};
    EXPECT_EQ(GetCommError(1, &st), 0);
    // Counting does not consume: all six bytes are still there for ReadComm.
    EXPECT_EQ(st.cbInQue, 6);
    char buf[8] = {};
    EXPECT_EQ(ReadComm(1, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "\r\nO");
    // Three of the six bytes were read; the flush drops the other three, "K\r\n", so the queue is
    // empty afterwards.
    EXPECT_EQ(FlushComm(1, COMM_RECEIVE_QUEUE), 0);
    GetCommError(1, &st);
    EXPECT_EQ(st.cbInQue, 0);
    EXPECT_EQ(ReadComm(1, buf, 8), 0) << "nothing waits: no error, no bytes";
    EXPECT_EQ(FlushComm(1, 5), IE_DEFAULT);
}

TEST_F(Comm, DtrChangesReachTheTraceAndTheLinesFile) {
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    EXPECT_EQ(EscapeCommFunction(1, CLRDTR), 0);
    EXPECT_EQ(EscapeCommFunction(1, SETDTR), 0);
    EXPECT_EQ(EscapeCommFunction(1, 99), -1);
    WriteComm(1, "SECRET\r", 7);
    // The port is closed before the files are read, so the close line is in the trace too.
    CloseComm(1);
    // An exact comparison: neither the opening nor the refused function 99 may add a line.
    EXPECT_EQ(ReadFile(dir / "lines"), "DTR 0\nDTR 1\n");
    std::string trace = ReadFile(dir / "trace");
    EXPECT_NE(trace.find("COM2 open\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("COM2 state 9600,n,8,1 flow none\n"), std::string::npos) << trace;
    EXPECT_LT(trace.find("COM2 DTR 0\n"), trace.find("COM2 DTR 1\n")) << trace;
    EXPECT_NE(trace.find("COM2 close\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("SECRET"), std::string::npos) << "data is never traced";
}

TEST_F(Comm, WaitsRunOnTheFrozenClockAndTheRealOne) {
    ASSERT_EQ(OpenComm("COM2", 256, 128), 1);
    Win16FreezeClock(true);
    DWORD t0 = GetTickCount();
    // With the clock frozen nothing else would move time on, so the wait itself advances it to the
    // deadline and no real minute passes.
    EXPECT_FALSE(Win16WaitComm(1, t0 + 60000));
    EXPECT_EQ(GetTickCount() - t0, 60000u) << "an idle port moves the clock to the deadline";
    // With -1 in place of a port the wait is for time alone. The deadline counts from t0, so just
    // 150 ms more pass.
    EXPECT_FALSE(Win16WaitComm(-1, t0 + 60150));
    EXPECT_EQ(GetTickCount() - t0, 60150u);
    // The byte travels in real time while the clock stands still, so a short real sleep lets it
    // arrive before the wait looks for it.
    ASSERT_EQ(::write(master, "x", 1), 1);
    ::usleep(20000);
    DWORD t1 = GetTickCount();
    EXPECT_TRUE(Win16WaitComm(1, t1 + 5000));
    EXPECT_EQ(GetTickCount(), t1) << "waiting data costs no time";
    EXPECT_TRUE(Win16WaitComm(1, t1 - 10)) << "a passed deadline still reports data";
    Win16FreezeClock(false);

    char c;
    // Takes the waiting byte out; left in the queue, it would end the next wait at once.
    ReadComm(1, &c, 1);
    DWORD t2 = GetTickCount();
    EXPECT_FALSE(Win16WaitComm(1, t2 + 40));
    DWORD spent = GetTickCount() - t2;
    // On the real clock the wait must last its 40 ms; the loose upper bound allows for a busy
    // machine.
    EXPECT_GE(spent, 40u);
    EXPECT_LT(spent, 1000u);
}

} // namespace
