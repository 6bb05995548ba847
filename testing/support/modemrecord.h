// The fake modem's record: every byte it received, every piece it sent and its events, with
// their times.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kittest {

struct ModemEntry {
    char kind; // R received byte, S sent piece, E event
    long long us;
    std::string text; // the byte ('*' for a secret one), the bytes sent, the event
};

// The record file's entries; none when it is missing.
std::vector<ModemEntry> ReadModemRecord(const std::filesystem::path& file);
// The received bytes, one after the other.
std::string ModemReceived(const std::vector<ModemEntry>& record);
// The pieces sent, one after the other.
std::string ModemSent(const std::vector<ModemEntry>& record);
// The events, in order.
std::vector<std::string> ModemEvents(const std::vector<ModemEntry>& record);

} // namespace kittest
