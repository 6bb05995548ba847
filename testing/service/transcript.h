#pragma once

// JSON-lines transcript: one line per datagram, stream message or event.

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire.h"

namespace svc {

// Byte ranges (offset, length) of a message that are written as "**" in the hex.
using MaskRanges = std::vector<std::pair<std::size_t, std::size_t>>;

class Transcript {
public:
    Transcript();
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // An empty path writes nothing; "-" writes to standard output.
    bool Open(const std::string& path);

    // dir is "in" or "out".
    void Bytes(const std::string& channel, const char* dir, ByteView bytes, nlohmann::json fields,
               const MaskRanges& mask = {});
    void Event(const std::string& channel, nlohmann::json fields);

private:
    void Line(nlohmann::json line);

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::chrono::steady_clock::time_point start_;
};

// The hex of bytes with the masked ranges replaced.
std::string MaskedHex(ByteView bytes, const MaskRanges& mask);

} // namespace svc
