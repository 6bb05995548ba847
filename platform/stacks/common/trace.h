// A stack's call trace: one line per call, "name(arguments) = result", appended to a file.
// Buffers appear as "buf", never with their contents.
#pragma once

#include <cstdint>
#include <string>

namespace stacks {

class Trace {
public:
    explicit Trace(const std::string& path); // empty: no trace
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool On() const { return fd_ >= 0; }
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    int fd_ = -1;
};

// Text of a 4-byte address in network order ("127.0.0.1").
struct AddrText {
    char text[16];
    explicit AddrText(uint32_t net);
};

} // namespace stacks
