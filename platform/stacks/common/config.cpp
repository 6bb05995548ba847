/*
 * Builds the stacks' settings from the platform's setting texts. Each field starts with a default,
 * and ReadStackSettings replaces it only when a text is present and passes its check. A rejected
 * text costs a line on stderr and never stops the load.
 */
#include "config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "endpoint.h"
#include "settings.h" // the platform's one place for WIN16_* settings

namespace stacks {

namespace {

using win16::Setting;

// A number setting; one that does not parse keeps the default and is reported.
template <typename T> void ReadInt(Setting s, const char* name, long lo, long hi, T& out) {
    std::string text = win16::GetSetting(s);
    if (text.empty()) return;
    const char* v = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 takes hexadecimal and octal too: "0x10" is 16 and "010" is 8.
    long n = std::strtol(v, &end, 0);
    // Catches overflow, trailing text such as "12k", and values out of range, so the cast below
    // cannot cut the number.
    if (errno || *end || n < lo || n > hi) {
        std::fprintf(stderr, "%s: \"%s\" is not a number from %ld to %ld; ignored\n", name, v,
                     lo, hi);
        return;
    }
    out = static_cast<T>(n);
}

} // namespace

StackSettings ReadStackSettings() {
    StackSettings s;
    s.winsockTrace = win16::GetSetting(Setting::WinsockTrace);
    s.socketTrace = win16::GetSetting(Setting::SocketTrace);
    ReadInt(Setting::StackSendCap, "WIN16_STACK_SENDCAP", 0, 32767, s.sendCap);
    // Set first, so that a missing or rejected text leaves a usable address.
    ParseDotted("127.0.0.1", &s.hostAddress);
    if (std::string text = win16::GetSetting(Setting::StackHostAddr); !text.empty()) {
        const char* v = text.c_str();
        uint32_t a = 0;
        if (ParseDotted(v, &a) && a != 0)
            s.hostAddress = a;
        else
            std::fprintf(stderr, "WIN16_STACK_HOSTADDR: \"%s\" is no host address; 127.0.0.1 used\n",
                         v);
    }
    ReadInt(Setting::SocketSetupResult, "WIN16_SOCKET_SETUP_RESULT", -32768, 32767, s.setupResult);
    ReadInt(Setting::SlipDialupResult, "WIN16_SLIP_DIALUP_RESULT", -32768, 32767, s.dialupResult);
    ReadInt(Setting::SlipHangupResult, "WIN16_SLIP_HANGUP_RESULT", -32768, 32767, s.hangupResult);
    return s;
}

} // namespace stacks
