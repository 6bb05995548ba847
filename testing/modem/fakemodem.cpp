// fakemodem: a Hayes modem and, behind it, the service network's X.25 prompts, gateway and
// terminal server, on the master side of a pseudo-terminal.
//
//   fakemodem SCENARIO-FILE
//
// The scenario holds key=value lines ("#" starts a comment):
//   link=PATH      a symbolic link made to the pseudo-terminal's slave (the COM port's device)
//   lines=PATH     a FIFO made for the port's modem-control lines ("DTR 0", "DTR 1")
//   record=PATH    the record: one line per byte received ("R <us> <hex>", "**" for a byte of
//                  a secret), per piece sent ("S <us> <hex>...") and per event ("E <us> text")
//   echo=1         command-mode echo at the start (E1; ATE0 and ATE1 change it)
//   online.echo=0  1: the network echoes what it receives in online mode, as a PAD does
//   password.echo=0  the same while the gateway password is typed (echoed as "**" in the record)
//   latency=20     ms before a reply
//   guard=1000     escape guard time, ms
//   lifetime=120000  ms after which the modem ends by itself
//   host=, access=, password=   what the gateway accepts
//   <step>.reply=TEXT | silence   <step>.delay=MS   <step>.gap=MS (between characters)
//   <step>.split=N (bytes a piece)  <step>.pause=MS (between pieces)  <step>.noise=TEXT
// Steps: init (any other accepted AT command), dial, hangup (ATH), online (ATO), escape (+++),
// error (a command refused), network (@D), gateway (empty line), host (C host,code), password,
// user, ppp (set port PPP enable).
// Commands: "AT" or "at", then E V Q M L H Z O X with a digit or none, Sn=v, &C &D &F &K &Q &W
// with a digit or none, and D with a dial string (digits, * # , - W @ ! T P); any other is
// answered ERROR. Replies of the modem steps are result words ("OK", "BUSY", ...): between CR LF
// pairs (V1), as their number and CR (V0), or none (Q1); the others are sent as given. \r, \n,
// \t, \\ and \xHH are understood in texts.
// See README.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Plays the modem and the remote servers from one single-threaded poll loop. main reads the
// scenario into a map and hands it to Modem, whose Run opens the pseudo-terminal and then loops.
// Received bytes are collected into lines, which go to the modem's command parser or to the
// current server prompt, depending on the connection state. Answers are not written at once but
// queued as timed pieces, and the loop sends them when due. The signal handlers share just this
// flag with the loop, which tests it on every turn.
volatile sig_atomic_t g_stop = 0;

// The monotonic clock keeps guard times and delays right when the system time is changed.
int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// An unknown escape yields the character after the backslash, which is also how a doubled
// backslash becomes one. A lone backslash at the end is kept.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            // Needs two characters after the x: "\x41" gives "A", while a text ending in "\x4"
            // falls through and gives "x4".
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string Upper(std::string s) {
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class Modem {
public:
    explicit Modem(std::map<std::string, std::string> cfg) : cfg_(std::move(cfg)) {}

    // Returns 1 if the port can't be set up, else 0, whether a signal or the lifetime ended the
    // loop.
    int Run() {
        if (!Open()) return 1;
        // Times in the record count from here, so Open must not write events.
        start_ = NowUs();
        lastRx_ = start_;
        const int64_t end = start_ + Int("lifetime", 120000) * 1000;
        while (!g_stop && NowUs() < end) {
            int64_t now = NowUs();
            int64_t next = end;
            if (!out_.empty()) next = std::min(next, out_.front().due);
            if (plus_ == 3) next = std::min(next, plusAt_ + Guard());
            // Rounds up to whole milliseconds, so a piece due in 1500 us waits 2 ms instead of
            // spinning through the last part. The cap of 100 ms bounds how long a signal that
            // arrives just before poll can go unnoticed.
            int timeout = static_cast<int>(std::clamp<int64_t>((next - now + 999) / 1000, 0, 100));
            pollfd fds[2] = {{master_, POLLIN, 0}, {lines_, POLLIN, 0}};
            // Without a FIFO only the port is polled. An interrupted poll returns -1, reads
            // nothing and lets the loop test the flag again.
            int n = ::poll(fds, lines_ >= 0 ? 2 : 1, timeout);
            // Line changes first: they were made before any data that came with them.
            if (n > 0 && lines_ >= 0 && (fds[1].revents & POLLIN)) ReadLines();
            if (n > 0 && (fds[0].revents & POLLIN)) ReadPort();
            // Runs on every turn, because the escape is completed by silence and no byte will
            // announce it.
            CheckEscape();
            Send();
        }
        Event("end");
        return 0;
    }

private:
    struct Piece {
        int64_t due;
        std::string bytes;
        bool secret = false; // recorded masked
    };
    // kOnlineCommand is the state after the escape: commands are read while the call and its
    // server stage are kept for ATO.
    enum State { kCommand, kOnline, kOnlineCommand };
    // Stages of the login in the order a caller passes them; ServerLine moves forward, and a
    // hangup or new call goes back to kNet.
    enum Server { kNet, kPad1, kPad, kPass, kUser, kLocal, kPpp };

    std::string Get(const std::string& k, const std::string& def = "") const {
        auto it = cfg_.find(k);
        return it == cfg_.end() ? def : it->second;
    }
    // The default applies to a missing key only; a value that is not a number reads as 0.
    int64_t Int(const std::string& k, int64_t def) const {
        auto it = cfg_.find(k);
        return it == cfg_.end() ? def : std::strtoll(it->second.c_str(), nullptr, 10);
    }
    int64_t Guard() const { return Int("guard", 1000) * 1000; }

    bool Open() {
        // Non-blocking, so a read or write on the master can't stall the loop. O_NOCTTY keeps the
        // terminal from becoming the process's controlling one.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
        std::string slave = ::ptsname(master_);
        // Holding the slave open keeps the master readable while the port is closed.
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return false;
        termios t{};
        ::tcgetattr(slave_, &t);
        // Raw mode stops the terminal layer from echoing, translating CR or waiting for whole
        // lines, so both sides see the bytes as sent.
        cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        // The default keeps record_ usable when no record is wanted, so the writers need no null
        // check.
        record_ = std::fopen(Get("record", "/dev/null").c_str(), "w");
        if (!record_) return false;
        std::string lines = Get("lines");
        if (!lines.empty()) {
            ::unlink(lines.c_str());
            // mkfifo fails on an existing path, so one left from an earlier run is removed first.
            if (::mkfifo(lines.c_str(), 0600) != 0) return false;
            // Read and write, so that a writer that comes and goes never leaves it hung up.
            lines_ = ::open(lines.c_str(), O_RDWR | O_NONBLOCK);
            if (lines_ < 0) return false;
        }
        std::string link = Get("link");
        ::unlink(link.c_str());
        // The link is required and made last: a program that waits for it finds the terminal
        // configured and the FIFO ready.
        if (link.empty() || ::symlink(slave.c_str(), link.c_str()) != 0) return false;
        return true;
    }

    void Event(const std::string& text) {
        std::fprintf(record_, "E %lld %s\n", static_cast<long long>(NowUs() - start_),
                     text.c_str());
        // Flushed line by line, so a test can follow the record while the modem runs.
        std::fflush(record_);
    }

    void Record(char c, bool secret) {
        if (secret)
            std::fprintf(record_, "R %lld **\n", static_cast<long long>(NowUs() - start_));
        else
            std::fprintf(record_, "R %lld %02X\n", static_cast<long long>(NowUs() - start_),
                         static_cast<unsigned char>(c));
        std::fflush(record_);
    }

    // Queues the reply of a step.
    void Reply(const std::string& step, const std::string& def, bool resultWord) {
        std::string text = Get(step + ".reply", def);
        if (text == "silence") {
            Event(step + " silent");
            return;
        }
        text = Unescape(text);
        if (resultWord && quiet_) {
            Event(step + " quiet");
            return;
        }
        if (resultWord) text = verbose_ ? "\r\n" + text + "\r\n" : ResultNumber(text) + "\r";
        std::string noise = Unescape(Get(step + ".noise"));
        int64_t t = std::max(NowUs(), out_.empty() ? 0 : out_.back().due) +
                    Int(step + ".delay", Int("latency", 20)) * 1000;
        int64_t gap = Int(step + ".gap", 0) * 1000;
        size_t split = static_cast<size_t>(Int(step + ".split", 0));
        int64_t pause = Int(step + ".pause", 0) * 1000;
        if (!noise.empty()) {
            out_.push_back({t, noise});
            t += pause;
        }
        if (gap > 0) {
            for (char c : text) {
                out_.push_back({t, std::string(1, c)});
                t += gap;
            }
        } else if (split > 0) {
            for (size_t i = 0; i < text.size(); i += split) {
                out_.push_back({t, text.substr(i, split)});
                t += pause;
            }
        } else if (!text.empty()) {
            out_.push_back({t, text});
        }
        Event(step + " answered");
    }

    void Send() {
        int64_t now = NowUs();
        while (!out_.empty() && out_.front().due <= now) {
            const std::string& b = out_.front().bytes;
            std::string hex;
            char h[4];
            for (char c : b) {
                std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
                hex += h;
            }
            std::fprintf(record_, "S %lld %s\n", static_cast<long long>(now - start_),
                         out_.front().secret ? "**" : hex.c_str());
            std::fflush(record_);
            if (::write(master_, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                Event("short write");
            out_.pop_front();
        }
    }

    void ReadLines() {
        char buf[64];
        ssize_t n = ::read(lines_, buf, sizeof buf);
        // A failed read gives -1 and skips the loop. An unfinished line stays in lineSignal_ until
        // the next read brings its end.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                lineSignal_ += buf[i];
                continue;
            }
            Event(lineSignal_);
            if (lineSignal_ == "DTR 0" && state_ != kCommand) {
                // &D2: a DTR drop hangs up and returns to command mode.
                state_ = kCommand;
                // The next call must begin at the network's prompt again.
                server_ = kNet;
                Event("on hook (DTR)");
            }
            lineSignal_.clear();
        }
    }

    void ReadPort() {
        char buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            Byte(buf[i]);
    }

    void Byte(char c) {
        int64_t now = NowUs();
        bool secret = (state_ == kOnline && server_ == kPass && c != '\r') ||
                      (state_ == kOnline && server_ == kPad && inCode_ && c != '\r');
        Record(c, secret);
        if (state_ == kOnline) Escape(c, now);
        lastRx_ = now;
        if (state_ == kOnline) {
            if (Int(server_ == kPass ? "password.echo" : "online.echo", 0))
                out_.push_back({now, std::string(1, c), secret});
            if (server_ == kPad && c == ',') inCode_ = true;
            if (c == '\r') {
                std::string line = line_;
                line_.clear();
                inCode_ = false;
                ServerLine(line);
            } else if (c != '\n' && line_.size() < 512) {
                line_ += c;
            }
            return;
        }
        if (echo_) out_.push_back({now, std::string(1, c)});
        if (c == '\r') {
            std::string line = line_;
            line_.clear();
            CommandLine(line);
        } else if (c != '\n' && line_.size() < 512) {
            line_ += c;
        }
    }

    // "+++" between two guard times of silence.
    void Escape(char c, int64_t now) {
        if (c != '+') {
            plus_ = 0;
            return;
        }
        // plus_ counts the pluses accepted so far. With the default guard, pluses at 0, 100 and
        // 200 ms after a silent second count 1, 2, 3. A plus that comes too late, or a fourth one,
        // resets the count.
        if (plus_ == 0) {
            if (now - lastRx_ >= Guard()) plus_ = 1;
        } else if (plus_ < 3 && now - lastRx_ < Guard()) {
            ++plus_;
        } else {
            plus_ = 0;
        }
        // The trailing silence is measured from the third plus.
        if (plus_ == 3) plusAt_ = now;
    }

    void CheckEscape() {
        // A byte within the guard time has already changed plus_ in Escape, so a count of 3 means
        // silence since. A third plus at 200 ms takes effect at 1200 ms.
        if (plus_ != 3 || NowUs() - plusAt_ < Guard()) return;
        plus_ = 0;
        state_ = kOnlineCommand;
        // Drops the pluses collected as data, which would otherwise stand before the next AT
        // command.
        line_.clear();
        Event("escape");
        Reply("escape", "OK", true);
    }

    // The number of a result word (V0); other texts are sent as they are.
    static std::string ResultNumber(const std::string& text) {
        static const std::pair<const char*, const char*> codes[] = {
            {"OK", "0"},    {"CONNECT", "1"},     {"RING", "2"}, {"NO CARRIER", "3"},
            {"ERROR", "4"}, {"NO DIALTONE", "6"}, {"BUSY", "7"}, {"NO ANSWER", "8"}};
        for (const auto& [word, number] : codes)
            if (text == word || (std::string(word) == "CONNECT" && text.rfind("CONNECT ", 0) == 0))
                return number;
        return text;
    }

    // A command line's commands, checked whole before any takes effect; false for a command
    // this modem does not know.
    struct Parsed {
        std::vector<std::pair<char, int>> settings; // E V Q with their value
        bool hangUp = false, online = false, dial = false;
        std::string dialString;
    };
    static bool Parse(const std::string& line, Parsed& p) {
        size_t i = 2;
        auto digit = [&](int def, int max) {
            int v = def;
            if (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                v = line[i++] - '0';
            return v <= max ? v : -1;
        };
        while (i < line.size()) {
            char c = line[i++];
            if (c == ' ') continue;
            if (c == 'D') {
                p.dial = true;
                p.dialString = line.substr(i);
                return p.dialString.find_first_not_of("0123456789*#,-W@!TP ") == std::string::npos;
            }
            if (c == 'S') {
                size_t n = i;
                while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                    ++i;
                if (i == n || i - n > 3) return false;
                if (i < line.size() && line[i] == '?') {
                    ++i;
                    continue;
                }
                if (i >= line.size() || line[i++] != '=') return false;
                n = i;
                while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                    ++i;
                if (i == n || i - n > 3) return false;
                continue;
            }
            if (c == '&') {
                if (i >= line.size()) return false;
                static const std::map<char, int> most = {{'C', 1}, {'D', 3}, {'F', 1},
                                                         {'K', 6}, {'Q', 6}, {'W', 1}};
                char a = line[i++];
                auto it = most.find(a);
                if (it == most.end() || digit(0, it->second) < 0) return false;
                if (a == 'F') p.settings.emplace_back('Z', 0);
                continue;
            }
            static const std::map<char, int> most = {{'E', 1}, {'V', 1}, {'Q', 1},
                                                     {'M', 3}, {'L', 3}, {'H', 1},
                                                     {'Z', 1}, {'O', 1}, {'X', 4}};
            auto it = most.find(c);
            if (it == most.end()) return false;
            int v = digit(0, it->second);
            if (v < 0) return false;
            if (c == 'E' || c == 'V' || c == 'Q' || c == 'Z') p.settings.emplace_back(c, v);
            if (c == 'H' && v == 0) p.hangUp = true;
            if (c == 'O') p.online = true;
        }
        return true;
    }

    void CommandLine(const std::string& raw) {
        if (raw.empty()) return;
        std::string line = Upper(raw);
        Parsed p;
        // The prefix is "AT" or "at", never a mix.
        bool prefix = raw.rfind("AT", 0) == 0 || raw.rfind("at", 0) == 0;
        if (!prefix || !Parse(line, p) || (p.online && state_ != kOnlineCommand)) {
            Event("bad command " + raw);
            Reply("error", "ERROR", true);
            return;
        }
        for (const auto& [c, v] : p.settings) {
            if (c == 'Z') {
                // Reset, or the factory settings: echo as the scenario starts, verbose results.
                echo_ = Int("echo", 1) != 0;
                verbose_ = true;
                quiet_ = false;
            }
            if (c == 'E') echo_ = v != 0;
            if (c == 'V') verbose_ = v != 0;
            if (c == 'Q') quiet_ = v != 0;
        }
        if (p.dial) {
            Event("dial " + raw.substr(raw.size() - p.dialString.size()));
            std::string result = Get("dial.reply", "CONNECT 9600");
            if (result.rfind("CONNECT", 0) == 0) {
                state_ = kOnline;
                server_ = kNet;
                lastRx_ = NowUs();
            }
            Reply("dial", "CONNECT 9600", true);
        } else if (p.hangUp) {
            state_ = kCommand;
            server_ = kNet;
            Event("on hook");
            Reply("hangup", "OK", true);
        } else if (p.online) {
            state_ = kOnline;
            Event("online");
            Reply("online", "CONNECT 9600", true);
        } else {
            Event("command " + raw);
            Reply("init", "OK", true);
        }
    }

    void ServerLine(const std::string& line) {
        switch (server_) {
        case kNet:
            // Other lines get no answer at this stage, and the caller stays here.
            if (line == "@D") {
                server_ = kPad1;
                Reply("network", "\r\n\r\nTERMINAL=", false);
            }
            break;
        case kPad1:
            if (line.empty()) {
                server_ = kPad;
                Reply("gateway", "\r\n@", false);
            }
            break;
        case kPad: {
            // The whole line must match exactly, including case: host=ABC and access=12 expect "C
            // ABC,12". A refusal keeps the stage, so the caller can try again.
            std::string want = "C " + Get("host") + "," + Get("access");
            if (line == want) {
                Event("host ok");
                server_ = kPass;
                Reply("host", "\r\n" + Get("host") + " CONNECTED\r\nPASSWORD:", false);
            } else {
                Event("host refused");
                Reply("refused", "\r\nREJECTING\r\n@", false);
            }
            break;
        }
        case kPass:
            if (line == Get("password")) {
                Event("password ok");
                server_ = kUser;
                Reply("password", "\r\nEnter username>", false);
            } else {
                Event("password refused");
                // The stage does not change, so the next line is taken as another password.
                Reply("refused", "\r\nPASSWORD:", false);
            }
            break;
        case kUser:
            // Any user name is accepted, even an empty one, and shows up in the record.
            Event("user " + line);
            server_ = kLocal;
            Reply("user", "\r\nLocal> ", false);
            break;
        case kLocal:
            if (line == "set port PPP enable") {
                Event("ppp");
                server_ = kPpp;
                // Silent unless the scenario gives a ppp.reply; the event marks the switch.
                Reply("ppp", "silence", false);
            } else {
                Reply("local", "\r\nLocal> ", false);
            }
            break;
        // Lines received after the switch to PPP are discarded unanswered.
        case kPpp:
            break;
        }
    }

    std::map<std::string, std::string> cfg_;
    int master_ = -1, slave_ = -1, lines_ = -1;
    std::FILE* record_ = nullptr;
    int64_t start_ = 0, lastRx_ = 0, plusAt_ = 0;
    int plus_ = 0;
    bool inCode_ = false;
    bool echo_ = Int("echo", 1) != 0, verbose_ = true, quiet_ = false;
    State state_ = kCommand;
    Server server_ = kNet;
    std::string line_, lineSignal_;
    std::deque<Piece> out_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fakemodem SCENARIO-FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "fakemodem: cannot read %s\n", argv[1]);
        return 2;
    }
    std::map<std::string, std::string> cfg;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first "=", so a value may contain more of them. Spaces are kept, and a
        // repeated key takes its last value.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        cfg[line.substr(0, eq)] = line.substr(eq + 1);
    }
    struct sigaction sa {};
    // Sets the flag and nothing else, as little is allowed in a signal handler. Run then leaves
    // its loop and still writes the end event.
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Modem modem(std::move(cfg));
    int rc = modem.Run();
    if (rc != 0) std::fprintf(stderr, "fakemodem: cannot set up the port\n");
    return rc;
}
