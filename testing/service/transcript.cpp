/*
 * Writes a log of messages and events as one JSON object per line. Bytes and Event each build an
 * object and pass it to Line, which adds the seconds since construction and writes it out. Without
 * an open file both return before building anything.
 */
#include "transcript.h"

#include <cmath>
#include <ctime>

namespace svc {

Transcript::Transcript() : start_(std::chrono::steady_clock::now()) {}

Transcript::~Transcript() {
    if (owned_ && file_) std::fclose(file_);
}

bool Transcript::Open(const std::string& path) {
    if (path.empty()) return true;
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    // Only a file opened here is closed by the destructor; standard output is left open.
    owned_ = file_ != nullptr;
    return file_ != nullptr;
}

std::string MaskedHex(ByteView bytes, const MaskRanges& mask) {
    std::string s = Hex(bytes);
    for (const auto& [off, len] : mask)
        for (std::size_t i = off; i < off + len && i < bytes.size(); ++i) {
            // Hex uses three characters a byte, so byte 2 has its digits at 6 and 7, and the blank
            // at 8 stays. Ranges running past the message are clipped.
            s[i * 3] = '*';
            s[i * 3 + 1] = '*';
        }
    return s;
}

void Transcript::Bytes(const std::string& channel, const char* dir, ByteView bytes,
                       nlohmann::json fields, const MaskRanges& mask) {
    if (!file_) return;
    nlohmann::json line;
    line["channel"] = channel;
    line["dir"] = dir;
    line["hex"] = MaskedHex(bytes, mask);
    line["fields"] = std::move(fields);
    Line(std::move(line));
}

void Transcript::Event(const std::string& channel, nlohmann::json fields) {
    if (!file_) return;
    nlohmann::json line;
    line["channel"] = channel;
    line["dir"] = "event";
    line["fields"] = std::move(fields);
    Line(std::move(line));
}

void Transcript::Line(nlohmann::json line) {
    using namespace std::chrono;
    double t = duration<double>(steady_clock::now() - start_).count();
    line["time"] = std::round(t * 1000.0) / 1000.0;
    // Invalid UTF-8, possible in text taken raw from a message, is replaced; the default handler
    // would throw.
    std::string s = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(s.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace svc
