/*
 * Reads the file line by line and collects each parsed value, stopping at the first line the
 * parser rejects. An empty line is rejected too.
 */
#include "testing/support/transcript.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace kittest {

std::vector<nlohmann::json> ReadTranscript(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file, std::ios::binary);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // With exceptions off, bad input yields a discarded value, so the error can name file and
        // line.
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded())
            throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                     ": not JSON: " + line);
        lines.push_back(std::move(value));
    }
    return lines;
}

} // namespace kittest
