// The platform's environment settings (internal). Every WIN16_* variable is read through here;
// ARCHITECTURE.md lists them in one table.
#pragma once

#include <string>

namespace win16 {

enum class Setting {
    Ticks,      // WIN16_TICKS: start value of the tick count
    Clock,      // WIN16_CLOCK: wall clock at start
    WinDir,     // WIN16_WINDIR: host directory of the Windows directory
    Transcript, // WIN16_TRANSCRIPT: file of one JSON line per box shown
    Answers,    // WIN16_ANSWERS: answers script for boxes
    Presenter,  // WIN16_PRESENTER: "headless" or "terminal"
    CommTrace,  // WIN16_COMTRACE: file of one line per serial-port event
    DosMemory,  // WIN16_DOS_MEMORY: bytes of conventional memory free
    // Read by the two stacks (WINSOCK.DLL, SOCKET.DLL) when they are loaded.
    WinsockTrace,      // WIN16_WINSOCK_TRACE: file of WINSOCK.DLL's call trace
    SocketTrace,       // WIN16_SOCKET_TRACE: file of SOCKET.DLL's call trace
    StackSendCap,      // WIN16_STACK_SENDCAP: most bytes one stream send takes
    StackHostAddr,     // WIN16_STACK_HOSTADDR: the stacks' host address
    SocketSetupResult, // WIN16_SOCKET_SETUP_RESULT: what skt_setup returns
    SlipDialupResult,  // WIN16_SLIP_DIALUP_RESULT: what skt_slip_dialup returns
    SlipHangupResult,  // WIN16_SLIP_HANGUP_RESULT: what skt_slip_hangup returns
    Desktop,           // WIN16_DESKTOP: directory of the desktop the processes share
    SendTimeout,       // WIN16_SEND_TIMEOUT: ms a SendMessage to another process waits
    CmdShow,           // WIN16_CMDSHOW: the show command WinExec passes to the program it starts
    Fonts,             // WIN16_FONTS: directory of the font files, or "none" for the fixed metric
    Screenshots,       // WIN16_SCREENSHOTS: directory that gets a PNG of every window presented
    Display,           // DISPLAY: the X display of the windows presenter
};

// The variable's name, for a process started with the setting.
const char* SettingName(Setting s);

// The setting's value as the environment holds it now; "" when unset.
std::string GetSetting(Setting s);
// WIN16_DRIVE_<letter>: host directory of a drive; "" when unset.
std::string DriveSetting(char letter);
// WIN16_COM<port> followed by suffix ("" the device, "_LINES" the modem-control lines file);
// "" when unset.
std::string PortSetting(int port, const char* suffix);

} // namespace win16
