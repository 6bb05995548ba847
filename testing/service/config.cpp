#include "config.h"

#include <fstream>
#include <stdexcept>

namespace svc {
namespace {

// Decides how ParseCommandLine reads an option: a Flag never takes the next argument, a Value
// needs one value and the last repeat wins, a List collects its repeats.
enum class Kind { Flag, Value, List };

struct OptionSpec {
    const char* name;
    Kind kind;
    const char* help;
};

const OptionSpec kOptions[] = {
    {"scenario", Kind::Value, "FILE  JSON object of these settings (names as below)"},
    {"host", Kind::Value, "ADDR  address of the announcement socket (127.0.0.1)"},
    {"port", Kind::Value, "N     UDP port of the announcement socket (1025; 0: any free one)"},
    {"max-seconds", Kind::Value, "S     stop after this time (60)"},
    {"sessions", Kind::Value, "N     stop once N sessions have ended"},
    {"transcript", Kind::Value, "FILE  JSON-lines transcript (- for standard output)"},
    {"accounts", Kind::Value, "FILE  lines 'user password'; other logins get status 2"},
    {"expect-version", Kind::Value, "V     announcements of another version get status 3"},
    {"drop-announcements", Kind::Value, "K|all ignore the first K announcements, or all"},
    {"callback-to", Kind::Value,
     "announced|source|auto  call back to the announced address, the datagram's source, or the "
     "source when the announced address is unusable"},
    {"callbacks", Kind::Value, "N     call back N times (1)"},
    {"callback-delay-ms", Kind::Value, "MS    wait before calling back"},
    {"callback-from", Kind::Value, "ADDR  local address of the call-back"},
    {"foreign-from", Kind::Value, "ADDR  first call back once from this local address"},
    {"reply-word0", Kind::Value, "N     first word of the login reply (0)"},
    {"reply-status", Kind::Value, "N     status of the login reply (0-65535)"},
    {"server-time", Kind::Value, "N     server time in minutes (default: now)"},
    {"login-value", Kind::Value, "N     login value of the reply (1)"},
    {"reply-length", Kind::Value, "N     payload length of the reply, cut or padded (10)"},
    {"reply-delay-ms", Kind::Value, "MS    wait before the reply"},
    {"close", Kind::Value, "fin-before-reply|rst-before-reply|fin-after-reply|rst-after-reply"},
    {"close-delay-ms", Kind::Value, "MS    pause between the reply and a close after it (100)"},
    {"split-prefix", Kind::Flag, "      send each length prefix in two pieces"},
    {"split-delay-ms", Kind::Value, "MS    pause between the two pieces (50)"},
    {"trickle", Kind::Flag, "      send every byte on its own"},
    {"trickle-ms", Kind::Value, "MS    pause between trickled bytes (2)"},
    {"server-message", Kind::List, "KIND[:LENGTH[:DELAY_MS]]  server message after the login"},
    {"burst", Kind::Flag, "      send all server messages in one segment"},
    {"app", Kind::List, "ID=callback|unavailable|silent  answer to application requests"},
    {"app-default", Kind::Value, "callback|unavailable|silent  for other ids (callback)"},
    {"app-callback-delay-ms", Kind::Value, "MS    wait before calling an application back"},
    {"app-callback-from", Kind::Value, "ADDR  local address of application call-backs"},
    {"block-fault", Kind::Value,
     "corrupt|truncated|short|overlong|empty  spoil one block on application circuits"},
    {"block-fault-at", Kind::Value, "N     the block spoilt, counted from 1 per circuit (1)"},
    {"upgrade-dir", Kind::Value, "DIR   serve an update archive built from this directory"},
    {"upgrade-archive", Kind::Value, "FILE  serve this archive file as it is"},
    {"upgrade-query", Kind::Value, "TEXT  offer the update only to this query text"},
    {"upgrade-user", Kind::Value, "NAME  user of the upgrade application (upgradeServer)"},
    {"upgrade-version", Kind::Value, "V     announced version of the upgrade client (3)"},
    {"upgrade-description", Kind::Value, "TEXT  description text"},
    {"upgrade-query-status", Kind::Value, "N     query reply status (0: offer the update)"},
    {"upgrade-xfer-status", Kind::Value, "N     transfer status after the last piece (33)"},
    {"upgrade-piece-size", Kind::Value, "N     archive bytes per piece (the client's ask)"},
    {"upgrade-drop-after", Kind::Value, "N     close the circuit after N archive bytes"},
    {"upgrade-fault", Kind::Value,
     "wrong-offset|early-xfer|silent  spoil the transfer: a last piece at a wrong offset, "
     "XFERSTATUS 33 before the end, or no more pieces"},
    {"upgrade-fault-at", Kind::Value, "N     archive bytes sent before the fault (30000)"},
};

const OptionSpec* FindOption(const std::string& name) {
    for (const auto& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Must stay noreturn: Text and Choice end with a call to it and return nothing after it. A message
// reads like "--port: out of range 0..65535".
[[noreturn]] void Bad(const std::string& name, const std::string& why) {
    throw std::runtime_error("--" + name + ": " + why);
}

// Accepts a JSON integer or a string, since command-line values arrive as strings; fractions and
// booleans are refused. Both bounds are inclusive.
long long Integer(const nlohmann::json& v, const std::string& name, long long lo, long long hi) {
    long long x = 0;
    if (v.is_number_integer()) {
        x = v.get<long long>();
    } else if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t used = 0;
        try {
            // Base 0 lets the prefix choose the base: "0x1012" gives 4114 and "010" gives 8.
            x = std::stoll(s, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole string must be consumed: "12ab" stops at 2 of 4 characters and is refused. An
        // empty or overflowing number throws in stoll and arrives here with used at 0.
        if (used == 0 || used != s.size()) Bad(name, "not a number: " + s);
    } else {
        Bad(name, "not a number");
    }
    if (x < lo || x > hi)
        Bad(name, "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return x;
}

// Integers are accepted too, so a scenario file may give a text setting such as upgrade-query as a
// bare number; it becomes its decimal digits.
std::string Text(const nlohmann::json& v, const std::string& name) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    Bad(name, "not a text");
}

// A bare flag arrives as true, while --burst=0 arrives as the string "0" and turns the flag off.
// Words such as "true" in quotes are refused, because strings go through Integer.
bool Flag(const nlohmann::json& v, const std::string& name) {
    if (v.is_boolean()) return v.get<bool>();
    return Integer(v, name, 0, 1) != 0;
}

// Takes the table by reference to an array so that its length is deduced. The match is exact,
// including case.
template <typename E, std::size_t N>
E Choice(const nlohmann::json& v, const std::string& name,
         const std::pair<const char*, E> (&choices)[N]) {
    std::string s = Text(v, name);
    for (const auto& [text, value] : choices)
        if (s == text) return value;
    Bad(name, "unknown value " + s);
}

const std::pair<const char*, AppAction> kAppActions[] = {
    {"callback", AppAction::Callback},
    {"unavailable", AppAction::Unavailable},
    {"silent", AppAction::Silent},
};

// Reads either an object with the keys kind, length and delay-ms or the short text form. What is
// left out keeps the default of ServerMessageSpec. "3:100:500" means kind 3, length 100 and a
// delay of 500 ms.
ServerMessageSpec ParseServerMessage(const nlohmann::json& v, const std::string& name) {
    ServerMessageSpec m;
    if (v.is_object()) {
        if (v.contains("kind"))
            m.kind = static_cast<std::uint16_t>(Integer(v["kind"], name, 0, 65535));
        if (v.contains("length"))
            m.length = static_cast<std::size_t>(Integer(v["length"], name, 0, 65535));
        if (v.contains("delay-ms"))
            m.delay_ms = static_cast<int>(Integer(v["delay-ms"], name, 0, 3600000));
        return m;
    }
    std::string s = Text(v, name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = s.find(':', start);
        // After the last colon, colon is npos and the count is huge, which substr cuts to the rest
        // of the string. A trailing colon leaves start equal to the size, which substr allows and
        // answers with an empty part.
        parts.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Empty parts are kept, so "3::500" has three of them and then fails in Integer on the empty
    // length instead of taking the default.
    if (parts.size() > 3) Bad(name, "expected KIND[:LENGTH[:DELAY_MS]]: " + s);
    m.kind = static_cast<std::uint16_t>(Integer(parts[0], name, 0, 65535));
    if (parts.size() > 1) m.length = static_cast<std::size_t>(Integer(parts[1], name, 0, 65535));
    if (parts.size() > 2) m.delay_ms = static_cast<int>(Integer(parts[2], name, 0, 3600000));
    return m;
}

// "4114=silent" stores Silent under 4114. A repeated id replaces the earlier action, so an entry
// on the command line overrides the one from the scenario file.
void ParseApp(const nlohmann::json& v, const std::string& name, Config& c) {
    std::string s = Text(v, name);
    std::size_t eq = s.find('=');
    if (eq == std::string::npos) Bad(name, "expected ID=ACTION: " + s);
    int id = static_cast<int>(Integer(s.substr(0, eq), name, 0, 65535));
    c.apps[id] = Choice(nlohmann::json(s.substr(eq + 1)), name, kAppActions);
}

// Each entry of a list setting, or the setting itself when it is not a list.
template <typename F> void Each(const nlohmann::json& v, F f) {
    if (v.is_array())
        for (const auto& e : v)
            f(e);
    else
        f(v);
}

} // namespace

void ApplySettings(const nlohmann::json& s, Config& c) {
    if (!s.is_object()) throw std::runtime_error("settings: expected a JSON object");
    for (auto it = s.begin(); it != s.end(); ++it) {
        const std::string& k = it.key();
        const nlohmann::json& v = it.value();
        auto i = [&](long long lo, long long hi) { return Integer(v, k, lo, hi); };
        if (!FindOption(k)) throw std::runtime_error("unknown setting: " + k);
        if (k == "scenario")
            continue;
        else if (k == "host")
            c.host = Text(v, k);
        else if (k == "port")
            c.port = static_cast<std::uint16_t>(i(0, 65535));
        else if (k == "max-seconds") {
            if (v.is_number()) {
                c.max_seconds = v.get<double>();
            } else {
                std::string t = Text(v, k);
                std::size_t used = 0;
                try {
                    c.max_seconds = std::stod(t, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used == 0 || used != t.size()) Bad(k, "not a number: " + t);
            }
            if (!(c.max_seconds > 0 && c.max_seconds <= 86400)) Bad(k, "out of range");
        } else if (k == "sessions")
            c.sessions = static_cast<int>(i(0, 1000000));
        else if (k == "transcript")
            c.transcript = Text(v, k);
        else if (k == "accounts")
            c.accounts = Text(v, k);
        else if (k == "expect-version")
            c.expect_version = static_cast<int>(i(0, 65535));
        else if (k == "drop-announcements") {
            if (v.is_string() && v.get<std::string>() == "all")
                c.drop_announcements = -1;
            else
                c.drop_announcements = static_cast<int>(i(0, 1000000));
        } else if (k == "callback-to") {
            static const std::pair<const char*, CallbackTo> ch[] = {
                {"announced", CallbackTo::Announced},
                {"source", CallbackTo::Source},
                {"auto", CallbackTo::Auto}};
            c.callback_to = Choice(v, k, ch);
        } else if (k == "callbacks")
            c.callbacks = static_cast<int>(i(0, 16));
        else if (k == "callback-delay-ms")
            c.callback_delay_ms = static_cast<int>(i(0, 3600000));
        else if (k == "callback-from")
            c.callback_from = Text(v, k);
        else if (k == "foreign-from")
            c.foreign_from = Text(v, k);
        else if (k == "reply-word0")
            c.reply_word0 = static_cast<std::uint16_t>(i(0, 65535));
        else if (k == "reply-status")
            c.reply_status = static_cast<std::uint16_t>(i(0, 65535));
        else if (k == "server-time")
            c.server_time = static_cast<std::uint32_t>(i(0, 0xFFFFFFFFLL));
        else if (k == "login-value")
            c.login_value = static_cast<std::uint16_t>(i(0, 65535));
        else if (k == "reply-length")
            c.reply_length = static_cast<int>(i(0, 65535));
        else if (k == "reply-delay-ms")
            c.reply_delay_ms = static_cast<int>(i(0, 3600000));
        else if (k == "close") {
            static const std::pair<const char*, CloseMode> ch[] = {
                {"none", CloseMode::None},
                {"fin-before-reply", CloseMode::FinBeforeReply},
                {"rst-before-reply", CloseMode::RstBeforeReply},
                {"fin-after-reply", CloseMode::FinAfterReply},
                {"rst-after-reply", CloseMode::RstAfterReply}};
            c.close = Choice(v, k, ch);
        } else if (k == "close-delay-ms")
            c.close_delay_ms = static_cast<int>(i(0, 3600000));
        else if (k == "split-prefix")
            c.split_prefix = Flag(v, k);
        else if (k == "split-delay-ms")
            c.split_delay_ms = static_cast<int>(i(0, 3600000));
        else if (k == "trickle")
            c.trickle = Flag(v, k);
        else if (k == "trickle-ms")
            c.trickle_ms = static_cast<int>(i(0, 60000));
        else if (k == "server-message")
            Each(v, [&](const nlohmann::json& e) {
                c.server_messages.push_back(ParseServerMessage(e, k));
            });
        else if (k == "burst")
            c.burst = Flag(v, k);
        else if (k == "app")
            Each(v, [&](const nlohmann::json& e) { ParseApp(e, k, c); });
        else if (k == "app-default")
            c.app_default = Choice(v, k, kAppActions);
        else if (k == "app-callback-delay-ms")
            c.app_callback_delay_ms = static_cast<int>(i(0, 3600000));
        else if (k == "app-callback-from")
            c.app_callback_from = Text(v, k);
        else if (k == "block-fault") {
            static const std::pair<const char*, BlockFault> ch[] = {
                {"none", BlockFault::None},           {"corrupt", BlockFault::Corrupt},
                {"truncated", BlockFault::Truncated}, {"short", BlockFault::Short},
                {"overlong", BlockFault::Overlong},   {"empty", BlockFault::Empty}};
            c.block_fault = Choice(v, k, ch);
        } else if (k == "block-fault-at")
            c.block_fault_at = static_cast<int>(i(1, 1000000));
        else if (k == "upgrade-dir")
            c.upgrade_dir = Text(v, k);
        else if (k == "upgrade-archive")
            c.upgrade_archive = Text(v, k);
        else if (k == "upgrade-query")
            c.upgrade_query = Text(v, k);
        else if (k == "upgrade-user")
            c.upgrade_user = Text(v, k);
        else if (k == "upgrade-version")
            c.upgrade_version = static_cast<int>(i(0, 65535));
        else if (k == "upgrade-description")
            c.upgrade_description = Text(v, k);
        else if (k == "upgrade-query-status")
            c.upgrade_query_status = static_cast<int>(i(0, 65535));
        else if (k == "upgrade-xfer-status")
            c.upgrade_xfer_status = static_cast<std::uint32_t>(i(0, 0xFFFFFFFFLL));
        else if (k == "upgrade-piece-size")
            c.upgrade_piece_size = static_cast<int>(i(0, 4000));
        else if (k == "upgrade-drop-after")
            c.upgrade_drop_after = i(0, 0x7FFFFFFFLL);
        else if (k == "upgrade-fault") {
            static const std::pair<const char*, UpgradeFault> ch[] = {
                {"none", UpgradeFault::None},
                {"wrong-offset", UpgradeFault::WrongOffset},
                {"early-xfer", UpgradeFault::EarlyXfer},
                {"silent", UpgradeFault::Silent}};
            c.upgrade_fault = Choice(v, k, ch);
        } else if (k == "upgrade-fault-at")
            c.upgrade_fault_at = i(0, 0x7FFFFFFFLL);
    }
    if (c.host.empty() || c.host.find_first_not_of("0123456789.") != std::string::npos)
        throw std::runtime_error("--host: expected a dotted IPv4 address");
}

// Returns false only for --help, with the text in help and c untouched, because settings are
// applied after the whole line has been read. Errors are thrown instead.
bool ParseCommandLine(int argc, char** argv, Config& c, std::string& help) {
    nlohmann::json args = nlohmann::json::object();
    std::string scenario;
    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        if (arg == "--help" || arg == "-h") {
            help = HelpText();
            return false;
        }
        if (arg.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument: " + arg);
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        // Splits at the first equals sign only, so --app=4114=silent gives the name app and the
        // value 4114=silent. The value is copied before name is cut.
        if (std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionSpec* o = FindOption(name);
        if (!o) throw std::runtime_error("unknown option: --" + name);
        // A flag leaves the next argument alone: "--burst 0" sets burst and then stops at 0 as an
        // unexpected argument, so switching off needs --burst=0.
        if (o->kind == Kind::Flag) {
            args[name] = value ? nlohmann::json(*value) : nlohmann::json(true);
            continue;
        }
        if (!value) {
            if (a + 1 >= argc) throw std::runtime_error("--" + name + ": value missing");
            // The next argument is taken whatever it looks like. That lets "--transcript -" work,
            // and "--sessions -1" reaches the range check in Integer.
            value = argv[++a];
        }
        if (name == "scenario")
            scenario = *value;
        else if (o->kind == Kind::List)
            args[name].push_back(*value);
        else
            args[name] = *value;
    }
    // Must come before the arguments are applied. With port 2000 in the file and --port 3000 on
    // the command line, the second call overwrites the first and 3000 stands, wherever --scenario
    // was placed.
    if (!scenario.empty()) {
        std::ifstream in(scenario);
        if (!in) throw std::runtime_error("--scenario: cannot read " + scenario);
        nlohmann::json s;
        try {
            s = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            // Rethrown so that the message names the file along with the parser's own explanation.
            throw std::runtime_error("--scenario: " + scenario + ": " + e.what());
        }
        ApplySettings(s, c);
    }
    ApplySettings(args, c);
    return true;
}

std::string HelpText() {
    std::string s =
        "usage: vl1service [options]\n"
        "Plays the online service on the loopback network: takes announcements, calls back,\n"
        "answers logins, sends server messages and serves application circuits (echo, and\n"
        "the upgrade application 4114). Options (--name VALUE or --name=VALUE):\n";
    // Each help string begins with its value placeholder, so name and help join into a line such
    // as "--port N     UDP port ...". Flags begin with spaces instead.
    for (const auto& o : kOptions) {
        s += "  --";
        s += o.name;
        s += ' ';
        s += o.help;
        s += '\n';
    }
    s += "Passwords are read from the accounts file only, never from the command line.\n";
    return s;
}

} // namespace svc
