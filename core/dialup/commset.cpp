// Dial-up settings sets, the modem table and the stack's dial script.
#include "core/dialup/commset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error/yerror.h"
#include "core/log/log.h"
#include "core/module/registry.h"
#include "framework/inifile.h"
#include "win16/dos.h"
#include "win16/filereplace.h"
#include "win16/kernel.h"

DEFINE_CLASS_IDENTITY(yModemSet, yInitializationFile)
DEFINE_CLASS_IDENTITY(yCommSet, yInitializationFile)

namespace {

yDialDefaults* g_defaults = nullptr;

constexpr uint16_t kMsgNoModems = 13284;
constexpr uint16_t kMsgNoSettings = 13286;

// Mode 0 asks only whether the file is there, not whether it can be read, so opening it can still
// fail. An empty path counts as absent.
bool Exists(const std::string& dosPath) {
    return !dosPath.empty() && dos_access(dosPath.c_str(), 0) == 0;
}

bool IsDialLetter(char c, char upper) {
    return c == upper || c == upper + ('a' - 'A');
}

// Every dial command (A, T, D in any case) becomes command; what followed its D up to and
// including the "^" that ended it is replaced by a single "^".
std::string RewriteDialCommands(const std::string& in, const std::string& command, int* replaced) {
    std::string out;
    out.reserve(in.size() + command.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        if (!IsDialLetter(in[i], 'A')) {
            out += in[i++];
            continue;
        }
        if (i + 1 >= n || !IsDialLetter(in[i + 1], 'T')) {
            out.append(in, i, std::min<size_t>(2, n - i));
            i += 2;
            continue;
        }
        if (i + 2 >= n || !IsDialLetter(in[i + 2], 'D')) {
            out.append(in, i, std::min<size_t>(3, n - i));
            i += 3;
            continue;
        }
        // The search starts behind the D, so the old T or P goes with the old number; command
        // brings its own. With command "ATDT9", the text "ATDT5551234^m" has its "^" at 11,
        // reading resumes at 12 and the result is "ATDT9^m". With no "^" left, the dial command
        // reaches to the end of the text.
        size_t end = in.find('^', i + 3);
        i = end == std::string::npos ? n : end + 1;
        out += command;
        out += '^';
        ++*replaced;
    }
    return out;
}

// Binary mode keeps the line ends byte for byte. The bytes are appended to text, and after a read
// error it holds only part of the file, so callers must check the result first.
bool ReadWhole(const std::string& path, std::string& text) {
    std::FILE* f = dos_fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1024];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::FILE* f = dos_fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may fail to reach the disk only here, so flush and close count too. Each call
    // stands before the && so that it runs, and the file is closed, even after an earlier failure.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

void InitDialDefaults() {
    if (!g_defaults) g_defaults = new yDialDefaults;
}

// References handed out by DialDefaults end here; a later call to it builds a new object with the
// built-in texts.
void FreeDialDefaults() {
    delete g_defaults;
    g_defaults = nullptr;
}

const yDialDefaults& DialDefaults() {
    InitDialDefaults();
    return *g_defaults;
}

std::string JoinDosPath(const char* dir, const char* name) {
    std::string path = dir ? dir : "";
    // After a colon nothing is added: "A:" and "X.DB" give "A:X.DB", while "C:\APP" gives
    // "C:\APP\X.DB".
    if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
    return path + name;
}

std::string ProgramFile(const char* name) {
    const cString* dir = GetProgramDirectory();
    return JoinDosPath(dir ? dir->Text() : "", name);
}

std::string StackProfilePath() {
    char dir[144];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) return "";
    return JoinDosPath(dir, "SOCKET.INI");
}

std::string CommandFieldText(const char* text) {
    // One block of the final size: the text may be a secret, and growing would leave copies.
    std::string out;
    out.reserve(text ? std::strlen(text) : 0);
    for (const char* p = text; p && *p; ++p) {
        // As a signed char, a character above 0x7F would be negative and fail the test against
        // 0x20: 0xE9 must count as 233, not -23.
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    }
    return out;
}

// A "^" inside a number would end the command early: after "ATDT5^6^" was written, the next
// rewrite would stop at the first "^" and leave "6^" in the script.
std::string DialFieldText(const char* text) {
    std::string out = CommandFieldText(text);
    out.erase(std::remove(out.begin(), out.end(), '^'), out.end());
    return out;
}

void LogDialup(const std::string& text) {
    if (yLog* log = GetLog()) {
        log->NewLine(kLogCategoryDialup);
        log->WriteText(kLogCategoryDialup, text.c_str());
    }
}

// ---- yModemSet

yModemSet::yModemSet(const cString& modemType) : yInitializationFile(1) {
    std::string path = ProgramFile("MODEMS.DB");
    SetFileName(cFileSpec(path.c_str()));
    if (Exists(path)) {
        // Two lookups in turn: [Modems] maps the type to a section name, then LoadInit reads Init
        // from that section, so ModemSection must be set first.
        GetString(cStr32("Modems"), modemType, ModemSection);
        LoadInit();
        if (Init.IsEmpty()) {
            // A type the table does not list (or lists without Init) would send no AT
            // command at all: it gets the built-in string.
            LogDialup(std::string("MODEMS.DB has no Init for \"") + modemType.Text() +
                      "\": the built-in string is used");
            Init = DialDefaults().Init;
        }
    } else {
        missing_ = true;
        ModemSection = DialDefaults().ModemSection.Text();
        Init = DialDefaults().Init;
        yError box(kMsgNoModems, 0);
    }
}

yModemSet::~yModemSet() = default;

void yModemSet::LoadInit() {
    GetString(ModemSection, cStr32("Init"), Init);
}

// ---- yCommSet

yCommSet::yCommSet(const cString& setName) : yInitializationFile(1), name_(setName.Text()) {
    std::string path = ProgramFile("SETTINGS.DB");
    SetFileName(cFileSpec(path.c_str()));
    // The defaults first: a key the set's section lacks keeps its default.
    SetDefaults();
    if (Exists(path)) {
        GetString(cStr32("Sets"), setName, SetSection);
        Load();
    } else {
        missing_ = true;
    }
    // ModemType is settled only now, after the defaults and the file, so the modem set cannot be
    // built earlier.
    modem_ = new yModemSet(ModemType);
    stackProfile_ = new cIniFile(StackProfilePath().c_str());
    // The message waits until both members exist. When both files are missing, the modem table's
    // message comes first, from yModemSet's constructor.
    if (missing_) yError box(kMsgNoSettings, 0);
}

yCommSet::~yCommSet() {
    delete stackProfile_;
    delete modem_;
}

void yCommSet::SetDefaults() {
    const yDialDefaults& d = DialDefaults();
    DialType = 0;
    UseOutsideLine = 1;
    OutsideLine = "9";
    DisableCallWaiting = 1;
    CallWaiting = d.CallWaiting;
    ModemType = d.ModemType;
    ComPort = 0;
    Speed = d.Speed;
    Speaker = 1;
}

void yCommSet::Load() {
    // GetInt fills an int32_t, so the value passes through a local, and the field changes only
    // when GetInt reports success. Storing narrows to 16 bits: 65537 would become 1.
    auto readInt = [this](const char* key, int16_t& field) {
        int32_t v = field;
        if (GetInt(SetSection, cStr32(key), &v)) field = static_cast<int16_t>(v);
    };
    GetString(SetSection, cStr32("AreaCode"), AreaCode);
    GetString(SetSection, cStr32("PrimaryPhone"), PrimaryPhone);
    GetString(SetSection, cStr32("AlternatePhone"), AlternatePhone);
    readInt("DialType", DialType);
    readInt("UseOutsideLine", UseOutsideLine);
    GetString(SetSection, cStr32("OutsideLine"), OutsideLine);
    readInt("DisableCallWaiting", DisableCallWaiting);
    GetString(SetSection, cStr32("CallWaiting"), CallWaiting);
    GetString(SetSection, cStr32("ModemType"), ModemType);
    readInt("ComPort", ComPort);
    GetString(SetSection, cStr32("Speed"), Speed);
    readInt("Speaker", Speaker);
}

void yCommSet::Write(const char* key, const cString& value) {
    if (!WriteString(SetSection, cStr32(key), value))
        LogDialup(std::string("SETTINGS.DB: cannot write [") + SetSection.Text() + "] " + key +
                  " (" + GetProfileWriteError() + ")");
}

void yCommSet::Write(const char* key, int32_t value) {
    cStr32 text(std::to_string(value).c_str());
    Write(key, text);
}

void yCommSet::Save() {
    const char* path = FileName().Text();
    if (!Exists(path)) {
        std::FILE* f = dos_fopen(path, "wb");
        if (f)
            std::fclose(f);
        else
            LogDialup(std::string("cannot create ") + path);
    }
    // A new set "Home" becomes Home=Home in [Sets] with its keys under [Home], which is the
    // mapping the constructor looks up.
    if (SetSection.IsEmpty() && !name_.IsEmpty()) {
        // A set SETTINGS.DB does not list yet is kept under its own name.
        SetSection = name_;
        if (!WriteString(cStr32("Sets"), name_, name_))
            LogDialup(std::string("SETTINGS.DB: cannot write [Sets] ") + name_.Text());
    }
    if (SetSection.IsEmpty()) {
        // Only the set's own keys are skipped; the stack's profile and dial script below are still
        // updated from the current fields.
        LogDialup("SETTINGS.DB: a set without a name is not saved");
    } else {
        Write("AreaCode", AreaCode);
        Write("PrimaryPhone", PrimaryPhone);
        Write("AlternatePhone", AlternatePhone);
        Write("DialType", DialType);
        Write("UseOutsideLine", UseOutsideLine);
        Write("OutsideLine", OutsideLine);
        Write("DisableCallWaiting", DisableCallWaiting);
        Write("CallWaiting", CallWaiting);
        Write("ModemType", ModemType);
        Write("ComPort", ComPort);
        Write("Speed", Speed);
        Write("Speaker", Speaker);
    }
    if (*stackProfile_->Path()) {
        if (!stackProfile_->WriteInt("SLIP", "Com", ComPort) ||
            !stackProfile_->WriteString("SLIP", "Baud", Speed.Text()))
            LogDialup(std::string("SOCKET.INI: cannot write [SLIP] (") + GetProfileWriteError() +
                      ")");
    }
    cStr255 dial(DialString().c_str());
    WriteDialScript(DialType, dial);
}

// With both switches on, "9", "*70" and "555-1234 home" give "9*70555-1234". Cleaning comes before
// cutting, so a tab is dropped and does not end the number. The cut works on a copy and leaves
// PrimaryPhone whole.
std::string yCommSet::DialString() const {
    std::string s;
    if (UseOutsideLine) s += DialFieldText(OutsideLine.Text());
    if (DisableCallWaiting) s += DialFieldText(CallWaiting.Text());
    cStr255 phone(DialFieldText(PrimaryPhone.Text()).c_str());
    CutAtBlank(phone);
    return s + phone.Text();
}

int16_t yCommSet::WriteDialScript(int16_t dialType, const cString& dialString) {
    if (!*stackProfile_->Path()) return 0;
    cStr255 dir;
    if (stackProfile_->GetString("SLIP", "ScriptDir", dir)) EnsureTrailingBackslash(dir);
    cStr255 name;
    if (!stackProfile_->GetString("SLIP", "DialupScript", name)) return 0;
    std::string base = std::string(dir.Text()) + name.Text();
    std::string script = base + ".DLN";
    if (!Exists(script)) return 0;
    std::string text;
    if (!ReadWhole(script, text)) {
        LogDialup("cannot read the dial script " + script);
        return 0;
    }
    int replaced = 0;
    // Type 0 dials by pulse (ATDP), anything else by tone (ATDT). The string is cleaned again
    // because this public method can be given text that did not come from DialString.
    std::string command =
        std::string(dialType ? "ATDT" : "ATDP") + DialFieldText(dialString.Text());
    std::string out = RewriteDialCommands(text, command, &replaced);
    if (replaced == 0) return 0;
    // The new script is written beside the old one and renamed onto it: a failure at any
    // point leaves the old script as it was.
    std::string temp = base + ".$$$";
    // A failed write ends the || before dos_replace, so an incomplete file does not reach the
    // script's name. Either failure removes the temporary file.
    if (!WriteWhole(temp, out) || dos_replace(temp.c_str(), script.c_str()) != 0) {
        dos_remove(temp.c_str());
        LogDialup("cannot rewrite the dial script " + script);
        return 0;
    }
    return 1;
}

// "555 12" has its blank at 3 and becomes "555"; a leading blank leaves an empty string.
void yCommSet::CutAtBlank(cString& s) {
    int at = s.Find(' ');
    if (at >= 0) s.SetLength(at);
}

void yCommSet::EnsureTrailingBackslash(cString& dir) {
    // IsEmpty comes first, since Length() - 1 would index before an empty text. Unlike in
    // JoinDosPath, an empty dir becomes "\" and "C:" becomes "C:\".
    if (dir.IsEmpty() || dir.Text()[dir.Length() - 1] != '\\') dir.Append("\\");
}
