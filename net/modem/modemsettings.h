// yModemSettings: a Hayes-type modem on a COM port, and the dial-up script that brings the
// service's line up through it.
//
// Port settings: [SLIP] COM, Baud, DataBits, StopBits, Parity, FlowControl of SOCKET.INI.
// Script settings: [COMM] time-outs, delays and pauses (milliseconds) and [SECURITY] USER of the
// client's profile; the X.25 host mnemonic, access code and gateway password are [X25] Host,
// AccessCode and Password there. None of the three is ever logged.
#pragma once

#include <cstdint>

#include "core/dialup/commprefs.h"
#include "framework/object.h"
#include "framework/strings.h"
#include "win16/comm.h"

class cIniFile;
class yCommSet;

class yModemSettings : public cObject {
public:
    // Wait modes.
    enum : int16_t { kExpected = 0, kDialResult = 1, kExpectedOrAbort = 2 };
    // Dial results of kDialResult.
    enum : int16_t { kTimedOut = -1, kBusy = -2, kVoice = -3, kNoCarrier = -4, kNoDialtone = -5 };
    static constexpr int kWindow = 255; // characters of received text a wait keeps

    yModemSettings(uint16_t responseTimeout, uint16_t charDelay);
    ~yModemSettings() override;
    yModemSettings(const yModemSettings&) = delete;
    yModemSettings& operator=(const yModemSettings&) = delete;

    // The port and the conversation.
    int16_t OpenPort(int16_t inQueue, int16_t outQueue);
    void ConfigurePort(const cIniFile& profile);
    int16_t PollResponse(const cString& expected, cString& accumulated, void* unused, int16_t mode);
    int16_t WaitFor(const cString& expected, int16_t mode);
    int16_t WriteString(const cString& text);
    int16_t WriteSlowly(const cString& text, uint32_t delay);
    static int16_t MatchOrAbort(const cString& accumulated, const cString& expected);
    void ClosePort();
    // Waits of any length up to 0xFFFFFFFF ms, without spinning.
    void Delay(uint32_t ms);
    int16_t ResetModem();
    void DropDTR();

    // The dial-up script: 1 line up (port closed, modem on line), -1 failed.
    int16_t DialUp();
    int16_t InitModem();
    int16_t Dial();
    int16_t NetworkStep();
    int16_t GatewayStep();
    int16_t HostConnectStep();
    int16_t GatewayPasswordStep();
    int16_t UserNameStep();
    int16_t EnablePPPStep();

    const DCB& Dcb() const { return dcb_; }
    int PortId() const { return dcb_.Id; }
    uint32_t ResponseTimeout() const { return responseTimeout_; }
    uint32_t CharDelay() const { return charDelay_; }
    uint32_t Pause() const { return pause_; }
    void SetResponseTimeout(uint32_t ms) { responseTimeout_ = ms; }
    yCommPreferences& Preferences() { return prefs_; }
    yCommSet* Settings() const { return set_; }

    DECLARE_CLASS_IDENTITY()

private:
    // Writes command slowly; on success sets the time-out and the pause for what follows.
    int16_t Step(const char* name, const cString& command, uint32_t delay, uint32_t timeout,
                 uint32_t pause);
    // Reads what waits (at most max bytes) onto the end of text, keeping its last kWindow
    // characters; false when nothing could be read.
    bool ReadWaiting(cString& text, int max);
    // Waits until ms have passed since the tick start.
    static void PauseSince(DWORD start, uint32_t ms);

    DCB dcb_{};
    uint32_t responseTimeout_;
    uint32_t charDelay_;
    uint32_t pause_ = 1000;
    yCommPreferences prefs_;
    yCommSet* set_;
};

// The result of a reply text for a wait mode, 0 when it decides nothing yet.
int16_t MatchReply(const char* text, const char* expected, int16_t mode);
// A [COMM] time of the client's profile as an unsigned 32-bit number of milliseconds (the
// profile's integers are 16-bit); def when the key is missing.
uint32_t CommSettingMs(const char* key, uint32_t def);
