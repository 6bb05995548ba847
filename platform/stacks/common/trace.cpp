/*
 * Opens the trace file and appends formatted lines to it; with no path or a failed open, fd_ stays
 * negative and each Line call returns at once.
 */
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace stacks {

Trace::Trace(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) std::fprintf(stderr, "stack trace: cannot open %s: %s\n", path.c_str(),
                              std::strerror(errno));
}

Trace::~Trace() {
    if (fd_ >= 0) ::close(fd_);
}

void Trace::Line(const char* format, ...) {
    if (fd_ < 0) return;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the untruncated length: for 600 characters, 510 are kept and the newline
    // makes 511 bytes.
    size_t len = static_cast<size_t>(n) < sizeof buf - 1 ? static_cast<size_t>(n) : sizeof buf - 2;
    buf[len++] = '\n';
    // One write per line, so that lines of an appending file never interleave.
    [[maybe_unused]] ssize_t written = ::write(fd_, buf, len);
}

AddrText::AddrText(uint32_t net) {
    uint8_t b[4];
    // Copying the bytes in memory order gives the same text on hosts of either byte order.
    std::memcpy(b, &net, 4);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

} // namespace stacks
