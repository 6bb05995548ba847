// yCSS: the comm subsystem object. It loads and starts the TCP/IP stack (dialling when the stack
// needs it), holds the server's address and port and the user's name and password, owns the
// session listener, starts the session task and turns the login's outcome into messages for the
// user or notifications of the owner. yCommInit is the library's subsystem initialiser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sched/subsystem.h"
#include "framework/object.h"
#include "framework/strings.h"

class yDynamicDLL;
class yServer;
class ySessionManager;
class yEntryManager;
class yApplicationManager;

// What the client's owner object of the comm subsystem is told.
class yCommMonitor {
public:
    virtual ~yCommMonitor() = default;
    virtual void Notify(int16_t what) = 0;
};

class yCommOwner {
public:
    virtual ~yCommOwner() = default;
    virtual void OnStackStartFailed(int16_t reason) = 0;
    virtual void OnLoginReply(uint16_t status) = 0;
    virtual void OnSessionClosed() = 0;
    // The owner's monitor object; may be null.
    virtual yCommMonitor* Monitor() = 0;
};

// The client state object that the library fills from the login reply.
struct yClientState {
    int32_t serverJulianDay = 0;
    int16_t serverYear = 0;
    int16_t serverMonth = 0;
    int16_t serverDay = 0;
    int16_t serverMinuteOfDay = 0;
    uint16_t loginValue = 0;
};

// The client state's server time and login value from a login reply's fields.
void FillClientState(yClientState& state, uint32_t serverMinutes, uint16_t loginValue);

// The client's dial procedure: 0 = the line is up.
using yDialProc = int16_t (*)();

// Statuses of the login reply's status word, and the client's own.
inline constexpr uint16_t kLoginNoCallBack = 7;

class yCSS : public cObject {
public:
    static constexpr int kNameMax = 31; // user name and password, without the terminator
    static constexpr uint16_t kDefaultPort = 1025;
    static constexpr const char* kDefaultHost = "127.0.0.1";

    // Reads [COMM] UseWinsock and HangupPhone and loads the stack library; throws the
    // framework's library-load exception when the library cannot be loaded.
    explicit yCSS(yCommOwner* owner);
    // For tests of the circuits: the binding and an already loaded stack library, which
    // becomes the object's.
    yCSS(uint16_t usesWinsock, yDynamicDLL* stackLibrary);
    // Does not stop the stack. With the hang-up flag set it clears the dialled flag and frees
    // the stack library; the name and password are wiped. A session still running ends
    // silently: its tasks are unlinked (they end at their next run, telling no one) and the
    // listener is closed and deleted.
    ~yCSS() override;
    yCSS(const yCSS&) = delete;
    yCSS& operator=(const yCSS&) = delete;

    void SetDialProc(yDialProc proc) { dialProc_ = proc; }
    yDialProc GetDialProc() const { return dialProc_; }
    int16_t StartStack();
    int16_t DetectLowMemory();
    int16_t StopStack();
    void Connect(const char* userName, const char* password);
    void Announce();
    // reply: the 10-byte login reply.
    void ReportLoginReply(const uint8_t* reply);
    // fromServer false: a status of the client's own; the client state is left alone.
    void ReportLoginReply(const uint8_t* reply, bool fromServer);
    void Disconnect();
    void SessionClosed();
    uint32_t ConvertAddress(const char* text);
    static void FormatAddress(uint32_t address, cString& target);

    uint16_t UsesWinsock() const { return usesWinsock_; }
    yDynamicDLL* StackLibrary() const { return stackLibrary_; }
    // The server: IPv4 address as its four bytes lie in network order, port as a number.
    uint32_t HostAddress() const { return hostAddress_; }
    uint16_t Port() const { return port_; }
    void SetServer(uint32_t address, uint16_t port) {
        hostAddress_ = address;
        port_ = port;
    }
    // Further addresses from which a call-back is accepted ([COMM] CallbackHosts), besides
    // the host address.
    bool IsServerAddress(uint32_t address) const;
    // The peer of a pending call-back is checked against the server's addresses.
    bool HostValid() const { return hostValid_; }

    uint16_t ConnectStarted() const { return connectStarted_; }
    uint16_t StackStarted() const { return stackStarted_; }
    uint16_t HangUp() const { return hangUp_; }
    // Whether stopping the stack hangs up the dial-up line (and deleting frees the library).
    void SetHangup(uint16_t on) { hangUp_ = on ? 1 : 0; }
    yServer* SessionListener() const { return listener_; }
    ySessionManager* SessionManager() const { return session_; }
    const char* UserName() const { return userName_; }
    const char* Password() const { return password_; }
    const cStr255& PortText() const { return portText_; }
    const cStr255& HostText() const { return hostText_; }
    uint32_t LocalAddress() const { return localAddress_; }
    const cStr255& LocalAddressText() const { return localText_; }
    // The announcement and application request tasks under way, which end on their own.
    void EntryManagerGone(yEntryManager* e);
    void ApplicationManagerAdded(yApplicationManager* a);
    void ApplicationManagerGone(yApplicationManager* a);

    // The library's dialled flag, shared by every yCSS of the process.
    static uint16_t Dialled();

    DECLARE_CLASS_IDENTITY()

private:
    void LoadLibrary();
    int16_t StartStackEntries();
    void WipeSecrets();
    void ReadCallbackHosts();
    // The application requests waiting on the session learn that it is over.
    void EndApplicationRequests();

    uint16_t connectStarted_ = 0;
    uint16_t stackStarted_ = 0;
    uint16_t usesWinsock_ = 0;
    uint16_t hangUp_ = 1;
    yCommOwner* owner_ = nullptr;
    ySessionManager* session_ = nullptr;
    std::vector<yEntryManager*> entries_;
    std::vector<yApplicationManager*> applications_;
    yServer* listener_ = nullptr;
    yDynamicDLL* stackLibrary_ = nullptr;
    char userName_[32] = {};
    char password_[32] = {};
    uint16_t port_ = 0;
    cStr255 portText_;
    uint32_t hostAddress_ = 0;
    cStr255 hostText_;
    uint32_t localAddress_ = 0;
    cStr255 localText_;
    yDialProc dialProc_ = nullptr;
    bool hostValid_ = false;
    uint32_t callbackHosts_[8] = {};
    int callbackHostCount_ = 0;
};

class yCommInit : public ySubsystemInit {
public:
    explicit yCommInit(int32_t value) : ySubsystemInit(value) {}
    ~yCommInit() override;
    void Hook1() override;
    void Hook2() override;
    int32_t Hook3(uint16_t a, uint16_t b, uint16_t c) override;
    DECLARE_CLASS_IDENTITY()
};
