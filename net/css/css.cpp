// The comm subsystem object.
#include "net/css/css.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dates/datetime.h"
#include "core/error/yerror.h"
#include "core/module/dynamicdll.h"
#include "core/module/registry.h"
#include "core/sched/scheduler.h"
#include "framework/inifile.h"
#include "net/circuit/circuit.h"
#include "net/distinct/distinct.h"
#include "net/session/session.h"
#include "net/socket/stack.h"
#include "stacks/skt.h"
#include "stacks/winsock.h"
#include "win16/kernel.h"

// Brings a login session up and takes it down again over one of two TCP/IP stack libraries, whose
// entry points are looked up by name at the moment of each call. Connect validates the settings,
// starts the stack and queues a session task on the scheduler; Announce, ReportLoginReply,
// Disconnect and SessionClosed then act on that session. Tasks are held as plain pointers, which
// are dropped when a task reports itself gone, when the session closes or on destruction. The
// dialled flag and a kept library live outside the object, so one yCSS can hand a live line and a
// loaded library to the next.
DEFINE_CLASS_IDENTITY(yCSS, cObject)
DEFINE_CLASS_IDENTITY(yCommInit, ySubsystemInit)

namespace {

// Set once the dial procedure returns 0 and cleared only when a yCSS with hang-up is destroyed, so
// a later object can skip dialling.
uint16_t g_dialled = 0;
// The stack library a comm subsystem without hang-up left loaded, kept for the next one of the
// task, and its binding.
yDynamicDLL* g_keptLibrary = nullptr;
uint16_t g_keptWinsock = 0;

// Message ids shown here.
constexpr uint16_t kMsgUnableToConnect = 13279;
constexpr uint16_t kMsgVersion = 13282;
constexpr uint16_t kMsgNotSet = 13287;
constexpr uint16_t kMsgCannotStart = 13291;
constexpr uint16_t kMsgUnavailable = 13292;
constexpr uint16_t kMsgNoCallBack = 13297;
constexpr uint16_t kMsgLoginIncomplete = 13344;
constexpr uint16_t kMsgBadLogin = 13349;

void Show(uint16_t id) {
    yError e(id, 0);
}

// With no ini file set this returns false and leaves value untouched, so callers keep their
// defaults.
bool ReadInt(const char* section, const char* key, int32_t& value) {
    cIniFile* ini = GetIniFile();
    return ini && ini->GetInt(section, key, value);
}

bool ReadString(const char* section, const char* key, cString& value) {
    cIniFile* ini = GetIniFile();
    return ini && ini->GetString(section, key, value);
}

// Copies at most yCSS::kNameMax characters and terminates.
void CopyBounded(char* target, const char* text) {
    // The target must hold 32 bytes. A 40-character name keeps its first 31 and one zero byte
    // follows; null text gives 32 zero bytes, so nothing of an earlier, longer name remains.
    size_t n = text ? strnlen(text, yCSS::kNameMax) : 0;
    std::memcpy(target, text ? text : "", n);
    std::memset(target + n, 0, 32 - n);
}

// A decimal port of 1 to 65535, blanks around it allowed; 0 for anything else.
uint16_t ParsePort(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    uint32_t v = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + static_cast<uint32_t>(*text - '0');
        // Stopping at the sixth digit keeps v far from overflow: "123456" is refused here, while
        // "65536" passes with five digits and is refused by the range test below.
        if (++digits > 5) return 0;
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    if (digits == 0 || *text || v > 0xFFFF) return 0;
    return static_cast<uint16_t>(v);
}

void Wipe(char* p, size_t n) {
    // Writing through volatile keeps the compiler from dropping the stores as dead, which it could
    // do for a buffer about to be destroyed.
    volatile char* v = p;
    while (n--)
        *v++ = 0;
}

// Assembled byte by byte, so neither alignment nor the machine's byte order matters: 0x34, 0x12
// gives 0x1234.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The comm subsystem's own stack library's entry point; a missing library or entry point throws
// xProcNotFound, so nothing is ever called through null.
template <class Fn>
Fn Entry(yDynamicDLL* lib, const char* name) {
    if (!lib) throw xProcNotFound(0, name);
    return reinterpret_cast<Fn>(lib->GetProcByName(name));
}

} // namespace

void FillClientState(yClientState& state, uint32_t serverMinutes, uint16_t loginValue) {
    yDateTime t;
    t.SetMinutes(serverMinutes);
    state.serverJulianDay = t.DayNumber();
    state.serverYear = t.Year();
    state.serverMonth = t.Month();
    state.serverDay = t.Day();
    state.serverMinuteOfDay = t.MinuteOfDay();
    state.loginValue = loginValue;
}

yCSS::yCSS(yCommOwner* owner) : owner_(owner) {
    int32_t v = 0;
    // A missing setting leaves the member's default: no Windows Sockets, and hang-up on. Both
    // flags must be settled before LoadLibrary, which chooses the library by usesWinsock_.
    if (ReadInt("COMM", "UseWinsock", v) && v != 0) usesWinsock_ = 1;
    if (ReadInt("COMM", "HangupPhone", v) && v == 0) hangUp_ = 0;
    LoadLibrary();
}

// Reads no settings: hang-up stays on and owner_ stays null, which is one reason each use of
// owner_ is guarded.
yCSS::yCSS(uint16_t usesWinsock, yDynamicDLL* stackLibrary)
    : usesWinsock_(usesWinsock ? 1 : 0), stackLibrary_(stackLibrary) {}

yCSS::~yCSS() {
    WipeSecrets();
    // A session still running: its tasks must never reach this object or the listener again.
    if (session_) session_->Unlink();
    session_ = nullptr;
    std::vector<yEntryManager*> entries;
    // The list is emptied before the loop, so an EntryManagerGone arriving meanwhile cannot
    // disturb the iteration.
    entries.swap(entries_);
    for (yEntryManager* e : entries)
        e->Unlink();
    EndApplicationRequests();
    if (listener_) listener_->Close(nullptr);
    delete listener_;
    listener_ = nullptr;
    if (hangUp_) {
        g_dialled = 0;
        delete stackLibrary_;
    } else if (stackLibrary_) {
        // Only one library is kept at a time. An earlier, different one is freed; the comparison
        // prevents freeing the very library being kept.
        if (g_keptLibrary != stackLibrary_) delete g_keptLibrary;
        g_keptLibrary = stackLibrary_;
        g_keptWinsock = usesWinsock_;
    }
    stackLibrary_ = nullptr;
}

void yCSS::LoadLibrary() {
    // Without hang-up an earlier yCSS left the library loaded: this one takes it over.
    if (g_keptLibrary && g_keptWinsock == usesWinsock_) {
        stackLibrary_ = g_keptLibrary;
        // Ownership moves to this object; leaving the global set would give the library two
        // owners. When the binding differs, the kept library stays where it is and a new one is
        // loaded.
        g_keptLibrary = nullptr;
        return;
    }
    stackLibrary_ = new yDynamicDLL(usesWinsock_ ? "WINSOCK.DLL" : "SOCKET.DLL");
}

void yCSS::WipeSecrets() {
    Wipe(userName_, sizeof userName_);
    Wipe(password_, sizeof password_);
}

uint16_t yCSS::Dialled() {
    return g_dialled;
}

int16_t yCSS::StartStack() {
    if (stackStarted_) return 0;
    try {
        return StartStackEntries();
    } catch (const xProcNotFound&) {
        return -1; // a stack without the entry points it needs cannot start
    }
}

int16_t yCSS::StartStackEntries() {
    int16_t status;
    if (usesWinsock_) {
        WSADATA data{};
        status = Entry<PFN_WSAStartup>(stackLibrary_, "WSAStartup")(WS_VERSION_1_1, &data);
    } else {
        // Looked up even when no script is used, so a library lacking skt_setup throws here and
        // StartStack returns -1 before any dialling.
        auto setup = Entry<PFN_skt_setup>(stackLibrary_, "skt_setup");
        char dir[144] = {};
        std::string profile = "c:\\";
        // For example, "C:\WINDOWS" becomes "C:\WINDOWS\SOCKET.INI"; the backslash is added only
        // when the directory does not already end in one.
        if (GetWindowsDirectory(dir, sizeof dir) > 3) {
            profile = dir;
            if (profile.back() != '\\') profile += '\\';
            profile += "SOCKET.INI";
        }
        char script[64] = {};
        GetPrivateProfileString("SLIP", "dialupscript", "Empty", script, sizeof script,
                                profile.c_str());
        // Upper-casing makes the comparison ignore case. The default "Empty" becomes "EMPTY",
        // matches nothing and leads to the dial procedure instead.
        for (char* p = script; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        if (std::strcmp(script, "SPRINT") == 0) {
            // Here 0 means failure, the reverse of the other stack calls in this function.
            if (setup() == 0) {
                Show(kMsgCannotStart);
                status = -1;
            } else {
                status = Entry<PFN_skt_slip_dialup>(stackLibrary_, "skt_slip_dialup")(0, 0, 0);
            }
        } else if (g_dialled) {
            // The line is already up from an earlier start in this process, so neither the memory
            // check nor the dial procedure runs again.
            status = 0;
        } else if (DetectLowMemory() < 0) {
            status = -1;
        } else if (!dialProc_) {
            status = -1;
        } else if (dialProc_() != 0) {
            status = -1;
        } else {
            g_dialled = 1;
            status = 0;
        }
    }
    if (status == 0) stackStarted_ = 1;
    return status;
}

int16_t yCSS::DetectLowMemory() {
    int32_t v = 1;
    // The check runs when the setting is missing or 1; any other value skips it and counts as
    // enough memory.
    if (!ReadInt("COMM", "DetectLowMemory", v)) v = 1;
    if (v != 1) return 1;
    constexpr int kBlocks = 76;
    std::vector<DWORD> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        // All 76 blocks are held at once, so the test proves 76 * 256 = 19456 bytes of DOS memory.
        // Each result carries the selector in its low word, which is what GlobalDosFree takes.
        // Both outcomes release every block obtained.
        DWORD b = GlobalDosAlloc(256);
        if (!b) {
            Show(kMsgCannotStart);
            while (!blocks.empty()) {
                GlobalDosFree(LOWORD(blocks.back()));
                blocks.pop_back();
            }
            return -1;
        }
        blocks.push_back(b);
    }
    for (DWORD b : blocks)
        GlobalDosFree(LOWORD(b));
    return 1;
}

int16_t yCSS::StopStack() {
    if (!stackStarted_) return 0;
    int16_t status = 0;
    try {
        if (usesWinsock_)
            status = Entry<PFN_WSACleanup>(stackLibrary_, "WSACleanup")();
        else if (hangUp_)
            status = Entry<PFN_skt_slip_hangup>(stackLibrary_, "skt_slip_hangup")(0, 0, 0);
    } catch (const xProcNotFound&) {
        status = -1;
    }
    // After a failed stop the stack still counts as started, so StopStack can be called again.
    // With the other stack and hang-up off nothing is called, yet the flag is cleared.
    if (status == 0) stackStarted_ = 0;
    return status;
}

void yCSS::ReadCallbackHosts() {
    // [COMM] CallbackHosts: further dotted addresses, separated by commas or blanks.
    callbackHostCount_ = 0;
    cStr255 text;
    if (!ReadString("COMM", "CallbackHosts", text)) return;
    std::string all = text.Text();
    size_t i = 0;
    while (i < all.size() && callbackHostCount_ < 8) {
        size_t j = all.find_first_of(", ", i);
        if (j == std::string::npos) j = all.size();
        std::string one = all.substr(i, j - i);
        if (!one.empty()) {
            uint32_t a = ConvertAddress(one.c_str());
            if (a != WS_INADDR_NONE) callbackHosts_[callbackHostCount_++] = a;
        }
        i = j + 1;
    }
}

bool yCSS::IsServerAddress(uint32_t address) const {
    // hostAddress_ counts only once Connect has found it usable; otherwise it may hold 0 or the
    // conversion's failure value.
    if (hostValid_ && address == hostAddress_) return true;
    for (int i = 0; i < callbackHostCount_; ++i)
        if (callbackHosts_[i] == address) return true;
    return false;
}

void yCSS::Connect(const char* userName, const char* password) {
    // From here every early return wipes both copies and tells the owner, before any listener or
    // session exists.
    CopyBounded(userName_, userName);
    CopyBounded(password_, password);

    // Read as text, so that a value outside 1-65535 (or no number) is refused as 0 is, rather
    // than wrapped into some other port.
    port_ = kDefaultPort;
    cStr32 portSetting;
    if (ReadString("COMM", "PORT", portSetting)) port_ = ParsePort(portSetting.Text());
    char digits[8];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(port_));
    portText_ = digits;

    cStr32 host;
    if (ReadString("COMM", "HOST", host))
        hostText_ = host.Text();
    else
        hostText_ = kDefaultHost;

    hostAddress_ = ConvertAddress(hostText_.Text());
    hostValid_ = hostAddress_ != WS_INADDR_NONE && hostAddress_ != 0;
    if (!hostValid_ || port_ == 0) {
        // Announcing to 255.255.255.255 or to port 0 would reach no server.
        Show(kMsgNotSet);
        WipeSecrets();
        if (owner_) owner_->OnStackStartFailed(0);
        return;
    }
    if (StartStack() != 0) {
        WipeSecrets();
        if (owner_) owner_->OnStackStartFailed(0);
        return;
    }
    if (!usesWinsock_) {
        try {
            Entry<PFN_skt_setopt>(stackLibrary_, "skt_setopt")(
                SKT_STACK, SKT_OPT_BLOCKHOOK, reinterpret_cast<uintptr_t>(&StackBlockingHook));
        } catch (const xProcNotFound&) {
            WipeSecrets();
            if (owner_) owner_->OnStackStartFailed(0);
            return;
        }
    }
    ReadCallbackHosts();
    connectStarted_ = 1;

    listener_ = new yServer(0);
    // The session task is not deleted by this class: session_ is merely cleared in SessionClosed
    // or the destructor.
    session_ = new ySessionManager(this, listener_);
    GetScheduler()->AddChore(session_);
}

void yCSS::Announce() {
    if (!listener_) return;
    localAddress_ = listener_->LocalAddress();
    FormatAddress(localAddress_, localText_);
    auto* entry = new yEntryManager(listener_->LocalPort(), this);
    // Listed before it is scheduled, so Disconnect and the destructor can reach the task even if
    // it has not run yet.
    entries_.push_back(entry);
    GetScheduler()->AddChore(entry);
}

void yCSS::EntryManagerGone(yEntryManager* e) {
    std::erase(entries_, e);
}

void yCSS::ApplicationManagerAdded(yApplicationManager* a) {
    applications_.push_back(a);
}

void yCSS::ApplicationManagerGone(yApplicationManager* a) {
    std::erase(applications_, a);
}

void yCSS::EndApplicationRequests() {
    // Swapped out first, so requests that add or remove themselves during SessionEnded change the
    // empty member, not the vector being walked.
    std::vector<yApplicationManager*> waiting;
    waiting.swap(applications_);
    for (yApplicationManager* a : waiting)
        a->SessionEnded();
}

void yCSS::ReportLoginReply(const uint8_t* reply) {
    ReportLoginReply(reply, true);
}

void yCSS::ReportLoginReply(const uint8_t* reply, bool fromServer) {
    // Little-endian fields: status in bytes 2-3, server minutes in 4-7, login value in 8-9. Bytes
    // 02 00 at offset 2 give status 2, which shows kMsgBadLogin and disconnects.
    uint16_t status = Le16(reply + 2);
    if (auto* state = static_cast<yClientState*>(GetClientState())) {
        // A status the client made itself carries no server data.
        if (fromServer) FillClientState(*state, Le32(reply + 4), Le16(reply + 8));
    }
    uint16_t id = 0;
    switch (status) {
    case 0:
    case 5:
    case 6:
        // These three statuses leave the session running and go to the owner; all others show a
        // message and end it.
        if (owner_) owner_->OnLoginReply(status);
        return;
    case 1:
        id = kMsgLoginIncomplete;
        break;
    case 2:
        id = kMsgBadLogin;
        break;
    case 3:
        id = kMsgVersion;
        break;
    case 4:
        id = kMsgUnavailable;
        break;
    case kLoginNoCallBack:
        id = kMsgNoCallBack;
        break;
    default:
        id = kMsgUnableToConnect;
        break;
    }
    Show(id);
    Disconnect();
}

void yCSS::Disconnect() {
    if (!session_) return;
    // Announcements still under way end too, closing their datagram circuits.
    for (yEntryManager* e : entries_)
        e->Abort();
    // This only asks the session to end; the listener and session_ remain until SessionClosed
    // clears them.
    session_->Abort();
}

void yCSS::SessionClosed() {
    delete listener_;
    listener_ = nullptr;
    // Cleared before anyone is notified, so a callback that calls Disconnect or Announce finds no
    // session and returns at once.
    session_ = nullptr;
    EndApplicationRequests();
    WipeSecrets();
    if (owner_) {
        if (yCommMonitor* m = owner_->Monitor()) {
            m->Notify(1);
            m->Notify(0);
        }
        // Comes last, after the monitor's 1 and 0; no member is touched after it.
        owner_->OnSessionClosed();
    }
}

uint32_t yCSS::ConvertAddress(const char* text) {
    try {
        if (usesWinsock_) return Entry<PFN_inet_addr>(stackLibrary_, "inet_addr")(text);
        return Entry<PFN_skt_convert>(stackLibrary_, "skt_convert")(text);
    } catch (const xProcNotFound&) {
        // The same value as for text that is no address, so callers need a single test for both
        // failures.
        return WS_INADDR_NONE;
    }
}

void yCSS::FormatAddress(uint32_t address, cString& target) {
    // The four bytes as they lie in memory.
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    target = text;
}

yCommInit::~yCommInit() = default;
void yCommInit::Hook1() {}
void yCommInit::Hook2() {}
int32_t yCommInit::Hook3(uint16_t, uint16_t, uint16_t) {
    return 0;
}
