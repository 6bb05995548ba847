// Dial-up settings sets (SETTINGS.DB) and the modem table (MODEMS.DB).
#pragma once

#include <cstdint>
#include <string>

#include "core/settings/inifile.h"
#include "framework/strings.h"

class cIniFile;

// The log category of the dial-up settings and the dialler.
inline constexpr int16_t kLogCategoryDialup = 12;

// The built-in default texts, made by the library's start-up and freed at its end.
struct yDialDefaults {
    cStr32 CallWaiting{"*70"};
    cStr32 ModemSection{"DEFAULT"};
    cStr255 Init{"ATS0=0Q0V1&C1&D2&Q0&K4"};
    cStr255 ModemType{"Hayes Compatible"};
    cStr32 Speed{"9600"};
    cStr32 FastPhoneList{"phone144.DB"};
};
void InitDialDefaults();
void FreeDialDefaults();
const yDialDefaults& DialDefaults(); // made on first use when start-up has not run

// dir followed by name with exactly one "\" between them (none when dir is empty).
std::string JoinDosPath(const char* dir, const char* name);
// A file of the program directory.
std::string ProgramFile(const char* name);
// The text of a modem command's field without the characters that would end or split the
// command: every control character (CR, LF, NUL and the rest).
std::string CommandFieldText(const char* text);
// The same for a dial-string field, which loses "^" (the dial script's command end) too.
std::string DialFieldText(const char* text);
// Writes a line to the registered log, when there is one, under the dial-up category.
void LogDialup(const std::string& text);

class yModemSet : public yInitializationFile {
public:
    explicit yModemSet(const cString& modemType);
    ~yModemSet() override;
    void LoadInit();
    bool FileMissing() const { return missing_; }

    cStr255 ModemSection;
    cStr255 Init;

    DECLARE_CLASS_IDENTITY()

private:
    bool missing_ = false;
};

class yCommSet : public yInitializationFile {
public:
    explicit yCommSet(const cString& setName);
    ~yCommSet() override;
    yCommSet(const yCommSet&) = delete;
    yCommSet& operator=(const yCommSet&) = delete;

    void SetDefaults();
    void Load();
    void Save();
    // 1 when a dial command was found and replaced, else 0 (the script is then unchanged).
    int16_t WriteDialScript(int16_t dialType, const cString& dialString);
    static void CutAtBlank(cString& s);
    static void EnsureTrailingBackslash(cString& dir);

    // OutsideLine and CallWaiting when switched on, then PrimaryPhone up to its first blank;
    // every field without control characters and "^".
    std::string DialString() const;

    yModemSet* Modem() const { return modem_; }
    cIniFile* StackProfile() const { return stackProfile_; }
    bool SettingsFileMissing() const { return missing_; }
    const cString& SetName() const { return name_; }

    cStr255 SetSection;
    cStr32 AreaCode;
    cStr255 PrimaryPhone;
    cStr255 AlternatePhone;
    int16_t DialType = 0;
    int16_t UseOutsideLine = 1;
    int16_t DisableCallWaiting = 1;
    cStr32 CallWaiting;
    cStr32 OutsideLine;
    cStr255 ModemType;
    int16_t ComPort = 0;
    cStr32 Speed;
    int16_t Speaker = 1;

    DECLARE_CLASS_IDENTITY()

private:
    void Write(const char* key, const cString& value);
    void Write(const char* key, int32_t value);

    cStr255 name_;
    yModemSet* modem_ = nullptr;
    cIniFile* stackProfile_ = nullptr;
    bool missing_ = false;
};

// The path of SOCKET.INI in the Windows directory, or empty when there is none.
std::string StackProfilePath();
