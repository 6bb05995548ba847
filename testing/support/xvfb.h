// A virtual X server of the test's own, on a display number it picks itself.
#pragma once

#include <string>

namespace kittest {

class Xvfb {
public:
    // Starts Xvfb with one 640 x 480 screen of 24 bits and waits (at most 10 s) for it to
    // name its display. Why it did not start is in Error().
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Started() const { return !display_.empty(); }
    const std::string& Display() const { return display_; } // ":N"
    const std::string& Error() const { return error_; }
    // Points this process's DISPLAY at the server and asks for the free fonts.
    void Use() const;

private:
    int pid_ = -1;
    std::string display_;
    std::string error_;
};

} // namespace kittest
