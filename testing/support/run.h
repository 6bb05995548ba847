// Running a program and collecting what it wrote.
#pragma once

#include <string>
#include <vector>

namespace kittest {

struct RunResult {
    int status = -1; // exit status; 128 + n when killed by signal n; -1 when it did not start
    bool timedOut = false;
    std::string output; // standard output and standard error, interleaved

    // True when the output holds this whole line.
    bool Has(const std::string& line) const;
};

// Runs path with args; env entries ("NAME=value") are added to (or replace those of) this
// process's environment. A program still running after timeoutMs is killed.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, int timeoutMs = 60000);

} // namespace kittest
