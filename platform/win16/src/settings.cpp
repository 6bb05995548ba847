// The platform's environment settings.
#include "settings.h"

#include <cstdlib>

namespace win16 {
namespace {

const char* Name(Setting s) {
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
    }
    return "";
}

std::string Read(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

} // namespace

std::string GetSetting(Setting s) {
    return Read(Name(s));
}

std::string DriveSetting(char letter) {
    return Read(std::string("WIN16_DRIVE_") + letter);
}

} // namespace win16
