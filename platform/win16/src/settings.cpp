// The platform's environment settings.
#include "settings.h"

#include <cstdlib>
#include <string>

namespace win16 {

// Turns a setting, a drive letter or a serial port number into the name of an environment variable
// and reads it with getenv. The three getters end in Read, which returns a copy as a string, so an
// unset variable and one set to nothing look the same to callers. Nothing is cached, so a change
// to the environment shows on the next call.
const char* SettingName(Setting s) {
    switch (s) {
    case Setting::Ticks:
        return "WIN16_TICKS";
    case Setting::Clock:
        return "WIN16_CLOCK";
    case Setting::WinDir:
        return "WIN16_WINDIR";
    case Setting::Transcript:
        return "WIN16_TRANSCRIPT";
    case Setting::Answers:
        return "WIN16_ANSWERS";
    case Setting::Presenter:
        return "WIN16_PRESENTER";
    case Setting::CommTrace:
        return "WIN16_COMTRACE";
    case Setting::DosMemory:
        return "WIN16_DOS_MEMORY";
    case Setting::WinsockTrace:
        return "WIN16_WINSOCK_TRACE";
    case Setting::SocketTrace:
        return "WIN16_SOCKET_TRACE";
    case Setting::StackSendCap:
        return "WIN16_STACK_SENDCAP";
    case Setting::StackHostAddr:
        return "WIN16_STACK_HOSTADDR";
    case Setting::SocketSetupResult:
        return "WIN16_SOCKET_SETUP_RESULT";
    case Setting::SlipDialupResult:
        return "WIN16_SLIP_DIALUP_RESULT";
    case Setting::SlipHangupResult:
        return "WIN16_SLIP_HANGUP_RESULT";
    case Setting::Desktop:
        return "WIN16_DESKTOP";
    case Setting::SendTimeout:
        return "WIN16_SEND_TIMEOUT";
    case Setting::CmdShow:
        return "WIN16_CMDSHOW";
    case Setting::Fonts:
        return "WIN16_FONTS";
    case Setting::Screenshots:
        return "WIN16_SCREENSHOTS";
    case Setting::Display:
        return "DISPLAY";
    }
    return "";
}

namespace {

std::string Read(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return v ? v : "";
}

} // namespace

std::string GetSetting(Setting s) {
    return Read(SettingName(s));
}

std::string DriveSetting(char letter) {
    // The letter's case is kept: 'C' reads WIN16_DRIVE_C, while 'c' reads a different variable
    // where names are case-sensitive.
    return Read(std::string("WIN16_DRIVE_") + letter);
}

std::string PortSetting(int port, const char* suffix) {
    // Port 1 with "_LINES" reads WIN16_COM1_LINES; suffix must not be null.
    return Read("WIN16_COM" + std::to_string(port) + suffix);
}

} // namespace win16
