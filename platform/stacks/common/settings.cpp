/*
 * Builds the stack settings from environment variables. One that is unset or empty keeps its
 * default, and one that cannot be used is reported on stderr and passed over, so reading the
 * settings never fails.
 */
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "endpoint.h"

namespace stacks {

namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

template <typename T> void ReadInt(const char* name, long lo, long hi, T& out) {
    const char* v = Env(name);
    if (!v) return;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hex and octal with a leading 0, so "010" reads as 8.
    long n = std::strtol(v, &end, 0);
    // errno shows a number too big for long, *end any text left over: "12k" stops at the k and is
    // refused.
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
    if (const char* v = Env("WIN16_WINSOCK_TRACE")) s.winsockTrace = v;
    if (const char* v = Env("WIN16_SOCKET_TRACE")) s.socketTrace = v;
    ReadInt("WIN16_STACK_SENDCAP", 0, 32767, s.sendCap);
    ParseDotted("127.0.0.1", &s.hostAddress);
    if (const char* v = Env("WIN16_STACK_HOSTADDR")) {
        uint32_t a = 0;
        if (ParseDotted(v, &a) && a != 0)
            s.hostAddress = a;
        else
            std::fprintf(stderr, "WIN16_STACK_HOSTADDR: \"%s\" is no host address; 127.0.0.1 used\n",
                         v);
    }
    ReadInt("WIN16_SOCKET_SETUP_RESULT", -32768, 32767, s.setupResult);
    ReadInt("WIN16_SLIP_DIALUP_RESULT", -32768, 32767, s.dialupResult);
    ReadInt("WIN16_SLIP_HANGUP_RESULT", -32768, 32767, s.hangupResult);
    return s;
}

} // namespace stacks
