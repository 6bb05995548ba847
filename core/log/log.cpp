// The event log: switches, outputs and the log file.
#include "core/log/log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/textwindow.h"
#include "core/module/registry.h"
#include "framework/application.h"
#include "framework/inifile.h"
#include "win16/dos.h"
#include "win16/kernel.h"
#include "win16/msgbox.h"

DEFINE_CLASS_IDENTITY(yLog, yObject)

namespace {

// All categories start disabled, so nothing is logged until one is enabled.
int16_t g_categories[yLog::kCategories] = {};

constexpr size_t kDebuggerText = 510;
constexpr int kCollectionShowAt = 240;

bool InRange(int16_t c) {
    return c >= 0 && c < yLog::kCategories;
}

// drive + dir + name gives back the path; dir keeps its closing separator, so the parts join
// without adding one.
struct DosParts {
    std::string drive; // "C:" or empty
    std::string dir;   // "\APP\" or empty
    std::string name;
};

// "C:x.log" gives "C:", no directory and "x.log"; "SUB\x.log" gives no drive, "SUB\" and "x.log".
DosParts Split(const std::string& path) {
    DosParts p;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        p.drive = path.substr(0, 2);
        start = 2;
    }
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash >= start) {
        p.dir = path.substr(start, slash + 1 - start);
        p.name = path.substr(slash + 1);
    } else {
        p.name = path.substr(start);
    }
    return p;
}

// An empty drive matches nothing, not even another empty one.
bool SameDrive(const std::string& a, const std::string& b) {
    return a.size() == 2 && b.size() == 2 &&
           std::toupper(static_cast<unsigned char>(a[0])) ==
               std::toupper(static_cast<unsigned char>(b[0]));
}

// The DOS path of the client program's module file.
DosParts ProgramPath() {
    cApplication* app = GetApplication();
    HINSTANCE inst = app && app->Instance() ? app->Instance() : GetModuleHandle(nullptr);
    char buf[260] = {};
    int n = GetModuleFileName(inst, buf, sizeof buf);
    return Split(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

// For the time of a file operation the log file's drive and directory are current; the
// drive that was current before is restored afterwards.
class AtLogPlace {
public:
    explicit AtLogPlace(const cFileSpec& spec) : saved_(dos_getdrive()) {
        DosParts p = Split(spec.Text());
        // Changing the directory of a named drive does not make that drive current, hence the
        // separate switch below. The added "." turns "C:\APP\" into "C:\APP\.", because DOS
        // refuses a closing backslash on a directory other than the root.
        if (!p.dir.empty()) dos_chdir((p.drive + p.dir + ".").c_str());
        if (!p.drive.empty()) {
            unsigned d = static_cast<unsigned>(
                std::toupper(static_cast<unsigned char>(p.drive[0])) - 'A' + 1);
            if (d != saved_) dos_chdrive(d);
        }
    }
    ~AtLogPlace() {
        if (dos_getdrive() != saved_) dos_chdrive(saved_);
    }
    AtLogPlace(const AtLogPlace&) = delete;
    AtLogPlace& operator=(const AtLogPlace&) = delete;

private:
    unsigned saved_;
};

} // namespace

// Shared with the writers.
int32_t g_logTimestamp = 0;

yLog::yLog() {
    DosParts prog = ProgramPath();
    fileSpec_.Set((prog.drive + prog.dir + "vl1.log").c_str());
    Initialize();
    ReadTimestampSwitch();
}

// With the program in C:\APP\, "x.log" becomes "C:\APP\x.log", "\L\x.log" becomes "C:\L\x.log",
// "c:x.log" becomes "c:\APP\x.log" and "D:x.log" becomes "D:\x.log". A path with both drive and
// directory is taken as it is.
yLog::yLog(const cString& path) {
    DosParts given = Split(path.Text());
    DosParts prog = ProgramPath();
    std::string spec;
    if (given.drive.empty()) {
        spec = prog.drive + (given.dir.empty() ? prog.dir : given.dir) + given.name;
    } else if (given.dir.empty()) {
        spec = given.drive + (SameDrive(given.drive, prog.drive) ? prog.dir : "\\") + given.name;
    } else {
        spec = path.Text();
    }
    fileSpec_.Set(spec.c_str());
    Initialize();
    // Must follow Initialize, which switches logging on.
    Off();
    ReadTimestampSwitch();
}

yLog::yLog(const cFileSpec& file) : fileSpec_(file) {
    Initialize();
    Off();
    ReadTimestampSwitch();
}

yLog::~yLog() {
    if (file_) {
        Close();
        delete file_;
    }
    if (window_) window_->SetClosable(); // it stays on the screen until the user closes it
    window_ = nullptr;
    delete[] indentText_;
    delete collection_;
}

// Can be called again, as existing buffers are reused. Mode, switch, collection and indentation go
// back to their start values; the file, the window and the category table are not touched.
void yLog::Initialize() {
    if (!collection_) collection_ = new cStr255;
    collection_->Clear();
    mode_ = kFile;
    on_ = 1;
    if (!indentText_) {
        indentText_ = new char[kMaxIndent + 1];
        // All 81 characters are blanks with no terminator, so this text has to be used with a
        // length.
        std::memset(indentText_, ' ', kMaxIndent + 1);
    }
    indentLevel_ = 0;
}

void yLog::ReadTimestampSwitch() {
    int32_t v = 0;
    // Without the key the shared value stays as it was; with it, each new log sets the value for
    // all logs.
    if (cIniFile* ini = GetIniFile(); ini && ini->GetInt("BRNDBG", "TIMESTAMP", v))
        g_logTimestamp = v;
}

void yLog::EnableCategory(int16_t c) {
    if (InRange(c)) g_categories[c] = 1;
}

void yLog::DisableCategory(int16_t c) {
    if (InRange(c)) g_categories[c] = 0;
}

int16_t yLog::IsCategoryEnabled(int16_t c) {
    return InRange(c) ? g_categories[c] : 0;
}

// Returns the new state; 0 can also mean that c is out of range.
int16_t yLog::ToggleCategory(int16_t c) {
    if (!InRange(c)) return 0;
    g_categories[c] = static_cast<int16_t>(g_categories[c] ^ 1);
    return g_categories[c];
}

void yLog::EnableAll() {
    std::fill(std::begin(g_categories), std::end(g_categories), int16_t{1});
}

void yLog::DisableAll() {
    std::fill(std::begin(g_categories), std::end(g_categories), int16_t{0});
}

void yLog::UseLogWindow() {
    mode_ = kWindow;
    if (window_) return;
    window_ = new yTextWindow(GetApplication(), &window_);
    window_->ShowAtTop();
}

void yLog::Open() {
    // The file is made on first use, so a log that writes nothing leaves an old file in place.
    // Close keeps file_, so the next Open appends instead of starting afresh.
    if (!file_) ResetAt(fileSpec_);
    if (fileOpen_) return;
    AtLogPlace place(fileSpec_);
    if (!file_->Open()) throw xFileError(file_->Path(), "cannot open the log file");
    fileOpen_ = 1;
}

void yLog::Close() {
    if (file_) file_->Close();
    fileOpen_ = 0;
}

void yLog::Reset(const cString& path) {
    ResetAt(cFileSpec(path.Text()));
}

void yLog::ResetAt(const cFileSpec& file) {
    cFileSpec spec(file); // file may be our own path
    fileSpec_ = spec;
    if (file_) {
        Close();
        delete file_;
    }
    file_ = new yLogFile(fileSpec_.Text());
    fileOpen_ = 0;
    torn_ = false;
    AtLogPlace place(fileSpec_);
    if (file_->Exists()) {
        // The trial open finds a file that cannot be written before anything is deleted, and
        // reports it with its own exception type.
        if (!file_->Open()) throw xCantOpenLockedFileForWriting(file_->Path());
        file_->Close();
        if (!file_->Remove()) throw xFileError(file_->Path(), "cannot delete the old log file");
    }
    if (!file_->CreateEmpty()) throw xFileError(file_->Path(), "cannot create the log file");
}

void yLog::AppendToFile(const char* text, uint32_t length) {
    Open();
    // What a failed write left may be part of an event: nothing is added to that line.
    if (torn_) {
        // torn_ is cleared only once the line break is written; if this write fails too, the next
        // event tries again.
        if (!file_->Write("\r\n", 2)) throw xFileError(file_->Path(), "cannot write the log file");
        torn_ = false;
    }
    if (!file_->Write(text, length) || !file_->Write("  ", 2)) {
        torn_ = true;
        throw xFileError(file_->Path(), "cannot write the log file");
    }
}

void yLog::Collect(const char* text, uint32_t length) {
    size_t n = strnlen(text, std::min<uint32_t>(length, 255));
    int room = collection_->Capacity() - collection_->Length();
    // Text that does not fit is cut: with 230 characters held and a capacity of 255, an event of
    // 40 adds its first 25.
    std::string add(text, std::min(n, static_cast<size_t>(room)));
    collection_->Append(add.c_str());
    if (collection_->Find('\n') < 0 && collection_->Length() <= kCollectionShowAt) return;
    // Emptied before the box: the box's own loop may bring further events.
    std::string shown = collection_->Text();
    collection_->Clear();
    MessageBox(0, shown.c_str(), "Log Event!", MB_OKCANCEL | MB_TASKMODAL);
}

void yLog::WriteEvent(const char* text, uint32_t length, int16_t category) {
    // Events that are empty, switched off or in a disabled category end here, before an output is
    // touched; a category outside 0 to 254 counts as disabled.
    if (length == 0 || !text || !on_ || !IsCategoryEnabled(category)) return;
    switch (mode_) {
    case kFile:
        AppendToFile(text, length);
        break;
    case kFileClosing:
        try {
            AppendToFile(text, length);
        } catch (...) {
            // The file is closed on failure too, so this mode holds no open file between events.
            Close();
            throw;
        }
        Close();
        break;
    case kDebugger: {
        char buf[kDebuggerText + 2];
        // An event of 600 characters is cut to 510; the blank and the terminator then fill the 512
        // bytes.
        size_t n = std::min<size_t>(length, kDebuggerText);
        std::memcpy(buf, text, n);
        buf[n] = ' ';
        buf[n + 1] = 0;
        OutputDebugString(buf);
        break;
    }
    case kMessageBox:
        Collect(text, length);
        break;
    case kWindow:
        // Without a window the event is dropped; UseLogWindow makes a new one.
        if (window_) {
            window_->Append(text, strnlen(text, length));
            window_->Append("  ", 2);
            window_->ShowBuffer();
        }
        break;
    default:
        break;
    }
}
