/*
 * Holds the master side of a pseudo-terminal so that a test can play the device at the far end of
 * a serial line, and runs helper programs beside it. The master is opened non-blocking, which lets
 * reading poll for silence instead of hanging. Terminal settings are read by opening the slave for
 * a moment. Helper programs are forked, then ended and reaped by Stop or the destructor.
 */
#include "testing/support/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace kittest {

void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted sleep leaves the time still to go in ts, so the loop resumes with the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_ = ::ptsname(master_);
}

Pty::~Pty() {
    if (master_ >= 0) ::close(master_);
}

void Pty::Write(const std::string& bytes) const {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("pseudo-terminal write failed");
    SleepMs(20);
}

std::string Pty::Read(int quietMs) const {
    std::string out;
    char buf[512];
    // idle counts consecutive empty reads about 1 ms apart and new data resets it; failed reads
    // count as empty too.
    for (int idle = 0; idle < quietMs;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            idle = 0;
        } else {
            ++idle;
            SleepMs(1);
        }
    }
    return out;
}

Pty::Settings Pty::SlaveSettings() const {
    termios t{};
    int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("pseudo-terminal settings unreadable");
    static const struct {
        speed_t code;
        unsigned bps;
    } speeds[] = {{B110, 110},     {B300, 300},     {B600, 600},      {B1200, 1200},
                  {B2400, 2400},   {B4800, 4800},   {B9600, 9600},    {B19200, 19200},
                  {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    // speed stays 0 when the rate is not in the table or differs between the two directions.
    Settings s;
    for (const auto& sp : speeds)
        if (cfgetospeed(&t) == sp.code && cfgetispeed(&t) == sp.code) s.speed = sp.bps;
    s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    s.xonXoff = (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
    s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
    s.local = (t.c_cflag & CLOCAL) != 0;
    s.hangUpOnClose = (t.c_cflag & HUPCL) != 0;
    s.raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST);
    return s;
}

Background::Background(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
}

Background::~Background() {
    Stop();
}

void Background::Stop() {
    // Makes a second Stop do nothing, and keeps a failed fork's -1 from reaching kill, where it
    // would address every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace kittest
