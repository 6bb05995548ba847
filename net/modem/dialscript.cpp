// The dial-up script: modem init, dial, the X.25 network's prompts, the gateway, the terminal
// server's login and the switch of its port to PPP.
#include <string>

#include "core/dialup/commset.h"
#include "core/module/registry.h"
#include "framework/inifile.h"
#include "net/modem/modemsettings.h"
#include "win16/comm.h"
#include "win16/kernel.h"

namespace {

// Runs the dial-up conversation in a fixed order: each step writes one command, and DialUp then
// waits for the text that shows the other end is ready for the next. A step leaves its reply
// time-out and the following pause in responseTimeout_ and pause_, which DialUp's next WaitFor and
// Delay use, so it must run before them. After the last prompt the PPP command is sent and the
// port is closed with the modem still on line.
const char* const kSpeaker[] = {"M0", "M1L1", "M1L2", "M1L3"};

// Clears a buffer that held a secret.
void Wipe(std::string& s) {
    // The volatile writes cannot be optimised away, and they come before clear(), which would set
    // size() to 0 and leave the loop nothing to do.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

void Wipe(cString& s) {
    volatile char* p = s.Buffer();
    // Covers the whole capacity and not just the present length, so the tail of a longer earlier
    // text goes too.
    for (int i = 0; i < s.Capacity(); ++i)
        p[i] = 0;
    s.Clear();
}

// A text of the client's profile; empty when it is missing. The reading buffer is wiped, since
// the text may be a secret.
std::string ProfileText(const char* section, const char* key) {
    cStr255 v;
    if (cIniFile* ini = GetIniFile()) ini->GetString(section, key, v);
    std::string text = CommandFieldText(v.Text());
    Wipe(v);
    return text;
}

} // namespace

int16_t yModemSettings::Step(const char* name, const cString& command, uint32_t delay,
                             uint32_t timeout, uint32_t pause) {
    int16_t n = WriteSlowly(command, delay);
    // On failure the time-out and the pause keep their previous values. The log gets the step's
    // name and not the command, which may hold a secret.
    if (n <= 0) {
        LogDialup(std::string("dial-up: ") + name + ": nothing written");
        return -1;
    }
    responseTimeout_ = timeout;
    pause_ = pause;
    return 1;
}

int16_t yModemSettings::InitModem() {
    uint32_t timeout = CommSettingMs("InitializeTimeout", 10000);
    uint32_t delay = CommSettingMs("InitializeDelay", 0);
    uint32_t pause = CommSettingMs("PhonePause", 500);
    // The setting indexes kSpeaker, so it is checked first: 2 adds M1L2, while 7 would read past
    // the table and becomes 1.
    int speaker = set_->Speaker;
    if (speaker < 0 || speaker > 3) {
        LogDialup("dial-up: speaker setting " + std::to_string(speaker) +
                  " is out of range; 1 used");
        speaker = 1;
    }
    std::string cmd = CommandFieldText(set_->Modem()->Init.Text()) + kSpeaker[speaker];
    // The modem's echo of the command is not its reply: what came while the command was
    // written goes before its final CR, since the reply may come during the CR's own delay.
    int16_t n = WriteSlowly(cStr255(cmd.c_str()), delay);
    FlushComm(dcb_.Id, COMM_RECEIVE_QUEUE);
    if (n > 0) {
        int16_t cr = WriteSlowly(cStr32("\r"), delay);
        if (cr > 0) n = static_cast<int16_t>(n + cr);
    }
    if (n <= 0) {
        LogDialup("dial-up: init: nothing written");
        return -1;
    }
    responseTimeout_ = timeout;
    pause_ = pause;
    return 1;
}

int16_t yModemSettings::Dial() {
    std::string cmd = std::string(set_->DialType ? "ATDT" : "ATDP") + set_->DialString();
    size_t blank = cmd.find(' ');
    // The command ends at the first blank: a dial string of "555-1234 x" gives ATDT555-1234, and
    // one that starts with a blank leaves just ATDT.
    if (blank != std::string::npos) cmd.resize(blank);
    return Step("dial", cStr255((cmd + "\r").c_str()), CommSettingMs("PhoneDelay", 10),
                CommSettingMs("PhoneTimeout", 60000), CommSettingMs("NetworkPause", 500));
}

int16_t yModemSettings::NetworkStep() {
    return Step("network", cStr32("@D\r"), CommSettingMs("NetworkDelay", 50),
                CommSettingMs("NetworkTimeout", 20000), CommSettingMs("NetworkPause", 500));
}

int16_t yModemSettings::GatewayStep() {
    return Step("gateway", cStr32("\r"), CommSettingMs("NetworkDelay", 50),
                CommSettingMs("NetworkTimeout", 20000), CommSettingMs("GatewayPause", 200));
}

int16_t yModemSettings::HostConnectStep() {
    std::string host = ProfileText("X25", "Host");
    std::string code = ProfileText("X25", "AccessCode");
    if (host.empty() || code.empty()) {
        LogDialup("dial-up: [X25] Host or AccessCode is not set");
        Wipe(host);
        Wipe(code);
        return -1;
    }
    // Joined in a buffer of its final size, so that no growth leaves a copy behind.
    std::string text;
    // The 4 covers "C ", the comma and the CR: a host of 7 and a code of 8 characters need 7 + 8 +
    // 4 = 19. Longer literals below need a larger number.
    text.reserve(host.size() + code.size() + 4);
    text.append("C ").append(host).append(",").append(code).append("\r");
    Wipe(host);
    Wipe(code);
    cStr255 cmd(text.c_str());
    Wipe(text);
    int16_t r = Step("host", cmd, CommSettingMs("GatewayDelay", 1),
                     CommSettingMs("GatewayTimeout", 20000), 200);
    Wipe(cmd);
    return r;
}

int16_t yModemSettings::GatewayPasswordStep() {
    std::string password = ProfileText("X25", "Password");
    if (password.empty()) {
        LogDialup("dial-up: [X25] Password is not set");
        return -1;
    }
    cStr255 cmd(password.c_str());
    // The CR is appended inside cmd, since joining it to password would make one more string to
    // wipe.
    cmd.Append("\r");
    Wipe(password);
    int16_t r = Step("password", cmd, CommSettingMs("GatewayDelay", 1),
                     CommSettingMs("GatewayTimeout", 20000), CommSettingMs("ServerPause", 2000));
    Wipe(cmd);
    return r;
}

int16_t yModemSettings::UserNameStep() {
    cStr32 user;
    if (cIniFile* ini = GetIniFile()) ini->GetString("SECURITY", "USER", user);
    std::string name = CommandFieldText(user.Text());
    if (name.empty()) name = "BETA";
    return Step("user", cStr255((name + "\r").c_str()), CommSettingMs("ServerDelay", 30),
                CommSettingMs("ServerTimeout", 60000), CommSettingMs("XServerPause", 2000));
}

int16_t yModemSettings::EnablePPPStep() {
    // The tick is taken before the write, so the hold below includes it: 20 characters at 10 ms
    // use about 200 of the default 2000 ms.
    const DWORD t = GetTickCount();
    uint32_t delay = CommSettingMs("XServerDelay", 10);
    pause_ = CommSettingMs("XServerPause", 2000);
    if (WriteSlowly(cStr32("set port PPP enable\r"), delay) <= 0) {
        LogDialup("dial-up: ppp: nothing written");
        return -1;
    }
    PauseSince(t, pause_);
    if (CloseComm(dcb_.Id) != 0) {
        LogDialup("dial-up: the port did not close");
        return -1;
    }
    return 1;
}

int16_t yModemSettings::DialUp() {
    LogDialup("dial-up: start");
    if (OpenPort(256, 128) < 0) return -1;
    DropDTR();
    InitModem();
    if (WaitFor(cStr32("OK"), kExpected) == -1) {
        LogDialup("dial-up: the modem did not answer the init string");
        ClosePort();
        return -1;
    }
    Delay(pause_);
    Dial();
    // The expected text is not used in this mode. RING or NO ANSWER has no result of its own, so
    // the wait goes on and ends as a time-out.
    int16_t dial = WaitFor(cStr32(""), kDialResult);
    if (dial < 0) {
        static const char* const why[] = {"no dial result", "BUSY", "VOICE", "NO CARRIER",
                                          "NO DIALTONE"};
        // Results -1 to -5 index the table as -dial - 1, so BUSY, -2, is entry 1. A new result
        // code needs its text at the matching place.
        LogDialup(std::string("dial-up: dial failed: ") + why[-dial - 1]);
        ClosePort();
        return -1;
    }
    // Each reply is a piece of the prompt, so a lost first character does no harm: "AL=" is found
    // in "TERMINAL=". It must not occur in the echo of its own command, which would end the wait
    // early.
    struct Stage {
        const char* name;
        int16_t (yModemSettings::*step)();
        const char* reply;
    } stages[] = {
        {"network", &yModemSettings::NetworkStep, "AL="},
        {"gateway", &yModemSettings::GatewayStep, "@"},
        {"host", &yModemSettings::HostConnectStep, "SSWORD"},
        {"gateway password", &yModemSettings::GatewayPasswordStep, "name>"},
        {"user name", &yModemSettings::UserNameStep, "cal>"},
    };
    bool up = true;
    for (const Stage& s : stages) {
        Delay(pause_);
        (this->*s.step)();
        if (WaitFor(cStr32(s.reply), kExpected) != 1) {
            LogDialup(std::string("dial-up: no ") + s.name + " prompt");
            up = false;
            break;
        }
    }
    if (up) {
        Delay(pause_);
        up = EnablePPPStep() == 1;
    }
    if (!up) {
        // The modem is on line by now, so it is hung up while the port is still open. Earlier
        // failures come before a connection and just close the port.
        ResetModem();
        ClosePort();
        return -1;
    }
    LogDialup("dial-up: line up");
    return 1;
}
