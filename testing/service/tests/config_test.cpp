/*
 * Feeds argument lists to the command-line parser and checks the resulting configuration, or the
 * error text when a setting is bad.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "config.h"

namespace {

// Puts a program name in front, as in a real argv. args is a copy because argv points into its
// strings, so it must not change after the pointers are taken. An exception becomes false, with
// its text in error.
bool Parse(std::vector<std::string> args, svc::Config& c, std::string* error = nullptr) {
    args.insert(args.begin(), "vl1service");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::string help;
    try {
        return svc::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), c, help);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

} // namespace

TEST(ConfigTest, ScenarioFileAndCommandLine) {
    std::string path = ::testing::TempDir() + "/scenario.json";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is parsed.
    std::ofstream(path)
        << R"({"reply-status": 4, "server-message": ["2:8:100", {"kind": 3, "length": 5}],
                              "app": "9=silent", "drop-announcements": "all", "trickle": true})";
    svc::Config c;
    ASSERT_TRUE(Parse({"--scenario", path, "--reply-status=0xFFFF", "--server-message", "7"}, c));
    EXPECT_EQ(c.reply_status, 0xFFFF) << "the command line wins";
    // Lists add up instead of being replaced: two messages from the file, then one from the
    // command line.
    ASSERT_EQ(c.server_messages.size(), 3u);
    EXPECT_EQ(c.server_messages[0].delay_ms, 100);
    EXPECT_EQ(c.server_messages[1].length, 5u);
    EXPECT_EQ(c.server_messages[2].kind, 7);
    EXPECT_EQ(c.apps.at(9), svc::AppAction::Silent);
    // "all" is stored as -1.
    EXPECT_EQ(c.drop_announcements, -1);
    EXPECT_TRUE(c.trickle);
}

TEST(ConfigTest, BadSettingsAreNamed) {
    // 70000 does not fit into 16 bits; --port lacks its value.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--reply-status", "70000"}, "--reply-status"},
        {{"--close", "sometimes"}, "--close"},
        {{"--nonsense"}, "--nonsense"},
        {{"--server-message", "1:2:3:4"}, "--server-message"},
        {{"--port"}, "--port"},
        {{"--app", "7"}, "--app"},
        {{"--scenario", "/nonexistent/file.json"}, "--scenario"},
    };
    for (const auto& [args, name] : cases) {
        svc::Config c;
        std::string error;
        EXPECT_FALSE(Parse(args, c, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}
