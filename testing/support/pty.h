// Pseudo-terminals and background programs, for tests of serial ports.
#pragma once

#include <string>
#include <vector>

namespace kittest {

// A pseudo-terminal whose master side the test holds; its slave is the device a COM port opens.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slave_; }
    // Writes to the slave's reader and waits until the line discipline has the bytes.
    void Write(const std::string& bytes) const;
    // What the slave's writer sent, read until nothing more came for quietMs.
    std::string Read(int quietMs = 20) const;

    // The slave's settings as a device would apply them.
    struct Settings {
        unsigned speed = 0; // bits per second, both ways
        bool twoStopBits = false;
        bool xonXoff = false; // both ways
        bool rtsCts = false;
        bool local = false; // modem lines ignored
        bool hangUpOnClose = false;
        bool raw = false; // no line editing, echo, signals or output processing
    };
    Settings SlaveSettings() const;

private:
    int master_ = -1;
    std::string slave_;
};

// A program running in the background until Stop or the end of the object.
class Background {
public:
    Background(const std::string& path, const std::vector<std::string>& args);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Started() const { return pid_ > 0; }
    // Asks the program to end (SIGTERM) and waits for it.
    void Stop();

private:
    int pid_ = -1;
};

void SleepMs(int ms);

} // namespace kittest
