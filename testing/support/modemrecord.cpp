/*
 * Parses a modem record into entries, from which the other functions pick texts by kind, in record
 * order.
 */
#include "testing/support/modemrecord.h"

#include <fstream>

namespace kittest {

std::vector<ModemEntry> ReadModemRecord(const std::filesystem::path& file) {
    std::vector<ModemEntry> v;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // "R 1500 41" gives kind R, time 1500 and text "A"; lines too short for a time are
        // skipped.
        if (line.size() < 3) continue;
        ModemEntry e{line[0], 0, ""};
        size_t sp = line.find(' ', 2);
        // Without a second blank, the count is still huge and substr takes the rest of the line.
        e.us = std::stoll(line.substr(2, sp - 2));
        std::string rest;
        if (sp != std::string::npos) rest.assign(line, sp + 1, std::string::npos);
        // Event text is kept as written, even "**".
        if (e.kind == 'E') {
            e.text = rest;
        } else if (rest == "**") {
            e.text = "*";
        } else {
            // Two hex digits make a byte; an odd last digit is ignored.
            for (size_t i = 0; i + 1 < rest.size(); i += 2)
                e.text += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
        }
        v.push_back(e);
    }
    return v;
}

std::string ModemReceived(const std::vector<ModemEntry>& record) {
    std::string s;
    for (const ModemEntry& e : record)
        if (e.kind == 'R') s += e.text;
    return s;
}

std::string ModemSent(const std::vector<ModemEntry>& record) {
    std::string s;
    for (const ModemEntry& e : record)
        if (e.kind == 'S') s += e.text;
    return s;
}

std::vector<std::string> ModemEvents(const std::vector<ModemEntry>& record) {
    std::vector<std::string> v;
    for (const ModemEntry& e : record)
        if (e.kind == 'E') v.push_back(e.text);
    return v;
}

} // namespace kittest
