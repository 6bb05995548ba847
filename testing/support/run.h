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

// A program running beside the test, its output going to a file; killed (SIGKILL) and reaped
// when the object goes.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& outputFile);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    void Kill(int signal);
    // Waits up to timeoutMs for the end: the exit status as RunResult gives it, -1 on time-out.
    int Wait(int timeoutMs);
    bool Running();

private:
    int pid_ = -1;
    int status_ = -1;
};

// Kills (SIGKILL) every process of this user whose environment holds the entry, e.g. programs
// a program under test started on a desktop of the test's own; returns how many.
int KillProcessesWithEnvironment(const std::string& entry);

// A file of /proc (stat, environ), empty when its process is gone; never throws.
std::string ReadProcFile(const std::string& path);

// A program running beside the test, its standard output and error going to a file and its
// standard input read from a file (/dev/null by default). The destructor kills it.
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const std::string& outputFile,
          const std::string& inputFile = "/dev/null");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    // What it has written so far.
    std::string Output() const;
    // Waits until the output holds text; false when the program ended or the time ran out.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // Processor time (user and system) used so far, in seconds; -1 once it has ended.
    double CpuSeconds() const;

    struct End {
        int status = -1; // as RunResult's
        bool timedOut = false;
        double cpuSeconds = 0; // of the whole run, from its resource usage
        long maxRssKb = 0;     // its peak resident memory, from the same
    };
    // Waits for its end, killing it after timeoutMs.
    End Wait(int timeoutMs);
    // Asks it to end (SIGTERM), then waits as Wait does.
    End Stop(int timeoutMs);

private:
    int pid_ = -1;
    std::string outputFile_;
};

} // namespace kittest
