// yLog: the diagnostic event log, with its category switches, outputs and typed writers.
#pragma once

#include <cstdint>

#include "core/log/logfile.h"
#include "core/sched/yobject.h"
#include "framework/stream.h"
#include "framework/strings.h"

class yTextWindow;

class yLog : public yObject {
public:
    enum Mode : uint16_t {
        kFile = 0,
        kFileClosing = 1,
        kDebugger = 2,
        kMessageBox = 3,
        kWindow = 4
    };
    static constexpr int kCategories = 255;
    static constexpr int16_t kMaxIndent = 80;

    // vl1.log in the client program's directory; logging on.
    yLog();
    // The path completed from the program's drive and directory; logging off.
    explicit yLog(const cString& path);
    // The file path as it is given; logging off.
    explicit yLog(const cFileSpec& file);
    ~yLog() override;
    yLog(const yLog&) = delete;
    yLog& operator=(const yLog&) = delete;

    void Initialize();
    void On() { on_ = 1; }
    void Off() { on_ = 0; }
    bool IsOn() const { return on_ != 0; }

    // The category table is shared by every log of the process; categories are 0-254.
    static void EnableCategory(int16_t category);
    static void DisableCategory(int16_t category);
    static int16_t IsCategoryEnabled(int16_t category);
    static int16_t ToggleCategory(int16_t category);
    static void EnableAll();
    static void DisableAll();

    void UseFile() { mode_ = kFile; }
    void UseFileClosing() { mode_ = kFileClosing; }
    void UseDebugger() { mode_ = kDebugger; }
    void UseMessageBox() { mode_ = kMessageBox; }
    // Output to the log window, made and shown when the log has none.
    void UseLogWindow();
    yTextWindow* LogWindow() const { return window_; }
    Mode OutputMode() const { return static_cast<Mode>(mode_); }

    // Opens the log file for appending; the first open starts the file afresh.
    void Open();
    void Close();
    // A new log file path; the file is started afresh (xCantOpenLockedFileForWriting when an
    // existing file cannot be opened for writing).
    void Reset(const cString& path);
    void ResetAt(const cFileSpec& file);
    const cFileSpec& FileSpec() const { return fileSpec_; }
    bool IsFileOpen() const { return fileOpen_ != 0; }

    // The single road of every writer's text to the output.
    void WriteEvent(const char* text, uint32_t length, int16_t category);

    // Writers: each produces events under the category.
    void WriteText(int16_t category, const char* text);
    void WriteString(int16_t category, const cString& s);
    void WriteBytes(int16_t category, const char* text, int16_t length);
    void WriteLong(int16_t category, int32_t value, int16_t hex);
    void WriteULong(int16_t category, uint32_t value, int16_t hex);
    void WriteShort(int16_t category, int16_t value, int16_t hex);
    void WriteUShort(int16_t category, uint16_t value, int16_t hex);
    // 20 bytes per event ("%02X " each), line breaks between the events.
    void WriteHex(int16_t category, const void* data, int16_t count);
    void WriteStream(int16_t category, cStream& stream);
    void WriteClassName(int16_t category, const cObject& object);
    // The library clock: hundredths of a second since the library was loaded.
    void WriteDosTime(int16_t category, int16_t hex);
    // The local date and time in 24 characters, "Wed Jan 02 02:03:55 1980".
    void WriteNow(int16_t category);
    // An optional time stamp, the line break and the indentation.
    void NewLine(int16_t category);
    void Indent();
    void Outdent();
    int16_t IndentLevel() const { return indentLevel_; }

    // The text collected for the next message box.
    const cString& Collection() const { return *collection_; }

    DECLARE_CLASS_IDENTITY()

private:
    void ReadTimestampSwitch();
    void AppendToFile(const char* text, uint32_t length);
    void Collect(const char* text, uint32_t length);

    int16_t on_ = 0;
    int16_t fileOpen_ = 0;
    cStr255* collection_ = nullptr;
    int16_t indentLevel_ = 0;
    char* indentText_ = nullptr;
    uint16_t mode_ = kFile;
    cFileSpec fileSpec_;
    yLogFile* file_ = nullptr;
    bool torn_ = false;             // a write failed: the next event starts on a fresh line
    yTextWindow* window_ = nullptr; // cleared by the window when it is destroyed
};

// The log's category of the idle scheduler's trace.
inline constexpr int16_t kLogCategoryScheduler = 10;
