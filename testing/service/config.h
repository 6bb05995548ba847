#pragma once

// Settings of one run, from the command line and an optional scenario file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace svc {

enum class CallbackTo { Announced, Source, Auto };
enum class CloseMode { None, FinBeforeReply, RstBeforeReply, FinAfterReply, RstAfterReply };
enum class AppAction { Callback, Unavailable, Silent };
enum class BlockFault { None, Corrupt, Truncated, Short, Overlong, Empty };
// How the upgrade application spoils a transfer once --upgrade-fault-at archive bytes are sent.
enum class UpgradeFault { None, WrongOffset, EarlyXfer, Silent };

struct ServerMessageSpec {
    std::uint16_t kind = 2;
    std::size_t length = 8;
    int delay_ms = 0;
};

struct Config {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1025;
    double max_seconds = 60;
    int sessions = 0; // stop once this many sessions have ended; 0: run for max_seconds
    std::string transcript;
    std::string accounts; // file of "user password" lines
    int expect_version = -1;

    // Announcements and call-backs.
    int drop_announcements = 0; // -1: all
    CallbackTo callback_to = CallbackTo::Announced;
    int callbacks = 1;
    int callback_delay_ms = 0;
    std::string callback_from;
    std::string foreign_from; // an extra call-back from this address, before the real one

    // Login reply.
    std::uint16_t reply_word0 = 0;
    std::optional<std::uint16_t> reply_status;
    std::optional<std::uint32_t> server_time;
    std::uint16_t login_value = 1;
    int reply_length = 10;
    int reply_delay_ms = 0;
    CloseMode close = CloseMode::None;
    int close_delay_ms = 100; // between the reply and a close after it

    // Stream delivery on every circuit.
    bool split_prefix = false;
    int split_delay_ms = 50;
    bool trickle = false;
    int trickle_ms = 2;

    // Server messages after a successful login.
    std::vector<ServerMessageSpec> server_messages;
    bool burst = false;

    // Application requests and circuits.
    std::map<int, AppAction> apps;
    AppAction app_default = AppAction::Callback;
    int app_callback_delay_ms = 0;
    std::string app_callback_from;
    BlockFault block_fault = BlockFault::None;
    int block_fault_at = 1;

    // The upgrade application.
    std::string upgrade_dir;
    std::string upgrade_archive;
    std::string upgrade_query; // serve only clients whose query text is this
    std::string upgrade_user = "upgradeServer";
    int upgrade_version = 3;
    std::string upgrade_description = "Veltrin update";
    int upgrade_query_status = 0;
    std::uint32_t upgrade_xfer_status = 33;
    int upgrade_piece_size = 0;        // 0: the data size the client asks for
    long long upgrade_drop_after = -1; // close the circuit after this many archive bytes
    UpgradeFault upgrade_fault = UpgradeFault::None;
    long long upgrade_fault_at = 30000;
};

// Reads the settings; a bad value throws std::runtime_error with a readable text.
// Returns false when only the help was asked for (it is then in help).
bool ParseCommandLine(int argc, char** argv, Config& config, std::string& help);
void ApplySettings(const nlohmann::json& settings, Config& config);
std::string HelpText();

} // namespace svc
