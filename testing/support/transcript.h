// Reading transcripts: files of one JSON object a line (boxes shown, service exchanges).
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace kittest {

// Every line of the file, parsed. A missing file gives no lines; a line that is not JSON
// throws std::runtime_error naming the file and the line.
std::vector<nlohmann::json> ReadTranscript(const std::filesystem::path& file);

} // namespace kittest
