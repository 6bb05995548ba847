// The sample client's network script: connect, log in, exchange messages on a compressed
// application circuit, wait for server messages, disconnect.
#pragma once

#include <cstdint>
#include <string>

#include "win16/types.h"

struct NetScript {
    bool connect = false;
    std::string loginFile; // "-" or empty: standard input
    int appId = -1;
    int messages = 0;
    std::string text; // every message, instead of the mixed sizes

    int waitMs = 0;
    bool disconnect = false;
};

// Messages the main window hands to the script.
inline constexpr UINT kNetScriptStep = 0x0400 + 0x51;
inline constexpr UINT kNetScriptTimer = 2;
inline constexpr UINT kNetScriptAppTimer = 3; // the application circuit's call-back is late

NetScript& TheNetScript();
// Starts the script when it asks for a connection; false (with the failure counted) when it
// cannot start.
bool StartNetScript(HWND mainWindow);
// The main window's share: kNetScriptStep messages and the script's timer.
void NetScriptMessage(UINT msg, WPARAM wParam, LPARAM lParam);
// The exit timer fired: a step still under way is a failed step.
void NetScriptExit();
// Tears down what is left when the loop ends.
void StopNetScript();
// The client's report lines.
void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Reported by the client: counts a failure and prints why.
void NetScriptFail(const char* what);
