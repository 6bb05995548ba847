// Communication preferences and the phone lists.
#include "core/dialup/commprefs.h"

#include <string>
#include <vector>

#include "core/dialup/commset.h"
#include "core/error/yerror.h"
#include "core/module/registry.h"
#include "framework/inifile.h"
#include "win16/dos.h"

// Builds the current settings set, loads two phone lists and fills choice lists from them. The
// constructor takes the set's name from the program's ini file, reads that set, and loads each
// list through OpenPhoneList into a yBCLTextStream. GetPhoneNumbers later picks one of the two
// lists by the set's speed and splits its lines at "$".
DEFINE_CLASS_IDENTITY(yBCLTextStream, cTextStream)
DEFINE_CLASS_IDENTITY(yCommPreferences, cObject)

namespace {

constexpr uint16_t kMsgNoPhones = 13285;

cTextFile* OpenPhoneList(const char* name, yBCLTextStream& lines) {
    std::string path = ProgramFile(name);
    if (path.empty() || dos_access(path.c_str(), 0) != 0) {
        yError box(kMsgNoPhones, 0);
        return nullptr;
    }
    auto* file = new cTextFile(cFileSpec(path.c_str()), lines);
    // A read failure is only logged and the caller still gets the file, so null stands for a
    // missing list and nothing else.
    if (!file->Load()) LogDialup("cannot read the phone list " + path);
    return file;
}

std::vector<std::string> SplitFields(const std::string& line) {
    // Starts with one empty field, so an empty line gives one field and "a$$b" gives three.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '$')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

yBCLTextStream::~yBCLTextStream() = default;

int16_t yBCLTextStream::ReadLines(std::FILE* file, uint16_t) {
    Clear();
    std::string line;
    // Kept across chunks, so a CR at the end of one and an LF at the start of the next still count
    // as one line end.
    bool afterCr = false;
    char chunk[kChunk];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        for (size_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (afterCr && c == '\n') {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (afterCr) {
                Append(std::move(line));
                // A moved-from string has unspecified content, so it is emptied before reuse.
                line.clear();
            } else {
                line += c;
            }
        }
        // A short read is the end of the file (or an error): never read past it.
        if (got < sizeof chunk) break;
    }
    if (!line.empty()) Append(std::move(line));
    SetModified(false);
    return 1;
}

yCommPreferences::yCommPreferences() {
    cStr255 setName("Standard");
    if (cIniFile* ini = GetIniFile()) {
        if (!ini->GetString("Preferences", "Settings", setName)) setName = "Standard";
    }
    set_ = new yCommSet(setName);
    phoneLines_ = new yBCLTextStream(512);
    fastPhoneLines_ = new yBCLTextStream(512);
    phoneFile_ = OpenPhoneList("PHONES.DB", *phoneLines_);
    fastPhoneFile_ = OpenPhoneList(DialDefaults().FastPhoneList.Text(), *fastPhoneLines_);
}

yCommPreferences::~yCommPreferences() {
    // Each file was built on its stream, so the files go before the streams.
    delete phoneFile_;
    delete fastPhoneFile_;
    delete phoneLines_;
    delete fastPhoneLines_;
    delete set_;
}

int16_t yCommPreferences::GetModemNames(cStringList& list) {
    if (!set_->Modem()->GetKeys(cStr32("Modems"), list)) list.Add(DialDefaults().ModemType.Text());
    return static_cast<int16_t>(list.Count());
}

int16_t yCommPreferences::GetSetNames(cStringList& list) {
    set_->GetKeys(cStr32("Sets"), list);
    return static_cast<int16_t>(list.Count());
}

int16_t yCommPreferences::GetPhoneNumbers(const cString& areaCode, cStringList& list) {
    list.Clear();
    // Only the list the set's speed selects has to be there.
    bool fast = set_->Speed == "19200";
    const yBCLTextStream& lines = fast ? *fastPhoneLines_ : *phoneLines_;
    if (!(fast ? fastPhoneFile_ : phoneFile_)) return 0;
    bool seen = false;
    for (int i = 0; i < lines.Count(); ++i) {
        std::vector<std::string> f = SplitFields(lines.Line(i));
        if (f.size() < 3) continue;
        if (f[0] != areaCode.Text()) {
            // Relies on the lines of one area code standing together: the first other code after
            // them ends the search.
            if (seen) break;
            continue;
        }
        seen = true;
        if (f[1] == "ALT") continue;
        const std::string& number = f[1];
        // A number of 4 characters or fewer has no exchange to set apart.
        size_t cut = number.size() > 4 ? number.size() - 4 : 0;
        // 5551234 is cut at 3 and becomes 555-1234; with a third field of Metro the entry is
        // "555-1234 Metro".
        std::string entry = cut ? number.substr(0, cut) + "-" + number.substr(cut) : number;
        list.Add(entry + " " + f[2]);
    }
    return static_cast<int16_t>(list.Count());
}
