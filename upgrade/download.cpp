// The download's data file and resume record.
#include "upgrade/download.h"

#include <cstdlib>
#include <cstring>

#include "win16/dos.h"

namespace {

// Start of each record line, indexed by line number from 1; entry 0 is a filler. With CR LF the
// lines take 12, 12, 18, 6 and 10 bytes, 58 in all. The fixed widths let a single line be
// overwritten in place.
constexpr long kLineStart[6] = {0, 0, 12, 24, 42, 48};

// Shared by the states of the process and tested at each open and removal, so a change also
// affects states already set up.
char g_confinement[260] = {};

// Only the result 1 allows the path; a negative answer from dos_within refuses it just as 0 does.
bool Allowed(const char* path) {
    return !g_confinement[0] || dos_within(g_confinement, path) == 1;
}

std::FILE* Open(const char* path, const char* mode) {
    return Allowed(path) ? dos_fopen(path, mode) : nullptr;
}

int Remove(const char* path) {
    return Allowed(path) ? dos_remove(path) : -1;
}

// A path that does not fit is refused (left empty), never cut to another one.
void CopyPath(char* to, size_t size, const char* from) {
    size_t n = std::strlen(from);
    if (n >= size) n = 0;
    std::memcpy(to, from, n);
    to[n] = 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strcspn returns the full length when there is no line break, so the zero then lands on the one
// already there. A line longer than the buffer continues in the next call.
bool ReadLine(std::FILE* f, char* line, int size) {
    if (!std::fgets(line, size, f)) return false;
    line[std::strcspn(line, "\r\n")] = 0;
    return true;
}

// Parsing in 64 bits lets a number above 32 bits be seen and refused rather than cut. Characters
// after the digits fail too, and value is left alone on failure.
bool ParseDecimal(const char* text, uint32_t& value) {
    if (!*text) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// text must have room for 2 * n + 1 characters; the result counts bytes, not digits.
int FormatHexBytes(char* text, const uint8_t* bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * n] = 0;
    return n;
}

// The first digit of a pair fills the high half. Only whole bytes are counted: "4G29" stores 0x42
// and 0x90 but returns 1, so callers compare the result with n to detect a short text.
int ParseHexBytes(uint8_t* bytes, const char* text, int n) {
    std::memset(bytes, 0, static_cast<size_t>(n));
    int filled = 0, half = 0;
    for (const char* p = text; *p && filled < n; ++p) {
        int v = HexValue(*p);
        if (v < 0) continue;
        if (half == 0) {
            bytes[filled] = static_cast<uint8_t>(v << 4);
            half = 1;
        } else {
            bytes[filled] = static_cast<uint8_t>(bytes[filled] | v);
            half = 0;
            ++filled;
        }
    }
    return filled;
}

void DownloadState::ConfineTo(const char* dir) {
    CopyPath(g_confinement, sizeof g_confinement, dir ? dir : "");
}

// Closing may still write a pending byte count to the record, so this is more than a release of
// handles.
DownloadState::~DownloadState() {
    CloseDownloadFiles();
}

// Finds out what an earlier run left, without opening the data file. A missing or unusable record
// is no error: the result is 0 and valid_ stays false. The expected values are not touched.
int DownloadState::OpenDownloadState(const char* path) {
    CloseDownloadFiles();
    appends_ = 0;
    bytesSoFar_ = recordedBytes_ = resumeOffset_ = 0;
    valid_ = complete_ = false;
    recordedId_.Clear();
    recordedVersion_ = -1;
    recordedValue_ = 0;
    dataFileSize_ = 0;

    const char* p = path && *path ? path : "C:\\REFRESHR.DAT";
    CopyPath(dataPath_, sizeof dataPath_, p);
    std::strcpy(recordPath_, dataPath_);
    char* cut = nullptr;
    // Searches back from the end for the last separator or dot and cuts only at a dot, so a dot in
    // a directory's name survives: "C:\REFRESHR.DAT" becomes "C:\REFRESHR", while "C:\A.B\FILE"
    // stays whole.
    for (char* q = recordPath_ + std::strlen(recordPath_); q > recordPath_;) {
        --q;
        if (*q == '\\' || *q == '.' || *q == ':') {
            cut = q;
            break;
        }
    }
    if (cut && *cut == '.') *cut = 0;
    // The record is never the data file itself: without room for ".LOG" it has no path.
    if (std::strlen(recordPath_) + 4 < sizeof recordPath_ && recordPath_[0])
        std::strcat(recordPath_, ".LOG");
    else
        recordPath_[0] = 0;

    dataExists_ = dos_access(dataPath_, 0) == 0;
    recordExists_ = dos_access(recordPath_, 0) == 0;
    if (dataExists_ && recordExists_) {
        long size = dos_filelength(dataPath_);
        dataFileSize_ = size > 0 ? static_cast<uint32_t>(size) : 0;
        if (std::FILE* f = Open(recordPath_, "rb")) {
            char l1[64], l2[64], l3[64], l4[64], l5[64];
            bool all = ReadLine(f, l1, sizeof l1) && ReadLine(f, l2, sizeof l2) &&
                       ReadLine(f, l3, sizeof l3) && ReadLine(f, l4, sizeof l4) &&
                       ReadLine(f, l5, sizeof l5);
            std::fclose(f);
            uint8_t id[8], ver[2], val[4];
            // The data file may be longer than the record says, because data is flushed before the
            // record is updated: with 3000 recorded and 3500 on disk, the download resumes at 3000
            // and overwrites the rest. A shorter file cannot back the record, which is then
            // refused.
            if (all && ParseDecimal(l1, recordedBytes_) && ParseDecimal(l2, recordedTotal_) &&
                ParseHexBytes(id, l3, 8) == 8 && ParseHexBytes(ver, l4, 2) == 2 &&
                ParseHexBytes(val, l5, 4) == 4 && recordedBytes_ <= dataFileSize_ &&
                recordedBytes_ <= recordedTotal_) {
                recordedId_ = ItemId(id);
                // The low byte comes first, as WriteLine stores it: "0100" is version 1.
                recordedVersion_ = static_cast<int16_t>(ver[0] | (ver[1] << 8));
                recordedValue_ = static_cast<uint32_t>(val[0]) | (static_cast<uint32_t>(val[1]) << 8) |
                                 (static_cast<uint32_t>(val[2]) << 16) |
                                 (static_cast<uint32_t>(val[3]) << 24);
                valid_ = true;
                resumeOffset_ = recordedBytes_;
            } else {
                // The two numbers may have been parsed before a later check failed, so they are
                // cleared again.
                recordedBytes_ = recordedTotal_ = 0;
            }
        }
    }
    // Without valid_, a missing record could pass as complete with 0 equal to 0.
    complete_ = valid_ && recordedBytes_ == recordedTotal_;
    return 0;
}

// Null, 0 and -1 mean "not known" and keep the earlier value, so the target can be given in
// several calls.
void DownloadState::SetDownloadTarget(const ItemId* id, uint32_t total, int16_t version,
                                      uint32_t value) {
    if (id) expectedId_ = *id;
    if (total) expectedTotal_ = total;
    if (version != -1) expectedVersion_ = version;
    if (value) expectedValue_ = value;
}

// Call it after OpenDownloadState and SetDownloadTarget. It returns 0 both for a resumed and for a
// fresh download; ResumeOffset tells them apart, being 0 after a reset.
int DownloadState::DecideResume() {
    // Total and id must match exactly, but a version of -1 on either side matches any other.
    bool resume = valid_ && recordedTotal_ == expectedTotal_ &&
                  recordedId_.Compare(expectedId_) == 0 &&
                  (recordedVersion_ == expectedVersion_ || recordedVersion_ == -1 ||
                   expectedVersion_ == -1);
    if (resume) {
        bytesSoFar_ = recordedBytes_;
        // This also opens the data file, unless the download is complete, when there is nothing
        // left to open and the seek succeeds.
        if (SeekDataFile(resumeOffset_) != 0) return -1;
        if (expectedValue_ != 0) {
            recordedValue_ = expectedValue_;
            if (UpdateRecordLine(5, recordedValue_) != 0) return -1;
        }
        if (recordedVersion_ != expectedVersion_ && expectedVersion_ != -1) {
            recordedVersion_ = expectedVersion_;
            if (UpdateRecordLine(4, static_cast<uint16_t>(recordedVersion_)) != 0) return -1;
        }
        return 0;
    }
    // The reset must come first: it sets bytesSoFar_ to 0, which the new record then takes as its
    // first line.
    if (ResetDownloadState() != 0) return -1;
    return WriteResumeRecord() != 0 ? -1 : 0;
}

// A complete download returns 0 with data_ still null, so callers must test data_ as well as the
// result.
int DownloadState::OpenDataFile() {
    if (data_) {
        std::fclose(data_);
        data_ = nullptr;
    }
    if (complete_) return 0;
    // "w+b" empties the file, so it is used only when there is no valid record; "r+b" keeps the
    // bytes already received.
    data_ = Open(dataPath_, valid_ ? "r+b" : "w+b");
    if (!data_) return -1;
    if (std::fseek(data_, static_cast<long>(recordedBytes_), SEEK_SET) != 0) {
        std::fclose(data_);
        data_ = nullptr;
        return -1;
    }
    dataExists_ = true;
    // From now on a reopening uses "r+b" and does not wipe what this run has written.
    valid_ = true;
    return 0;
}

// A null path means the current data file, and one already open is kept with its position
// unchanged. The mode "r+b" never creates a missing file. The record's path is not changed.
int DownloadState::OpenDataForRead(const char* path) {
    if (path) {
        if (data_) {
            std::fclose(data_);
            data_ = nullptr;
        }
        CopyPath(dataPath_, sizeof dataPath_, path);
    } else if (!dataPath_[0]) {
        return -1;
    }
    if (data_) return 0;
    data_ = Open(dataPath_, "r+b");
    return data_ ? 0 : -1;
}

int DownloadState::SeekDataFile(uint32_t offset) {
    if (!data_ && OpenDataFile() != 0) return -1;
    if (!data_) return complete_ ? 0 : -1;
    return std::fseek(data_, static_cast<long>(offset), SEEK_SET);
}

// Returns n on success and -1 on failure; a short write returns the smaller count and leaves
// bytesSoFar_ and the record alone. Completion is judged by recordedTotal_, so DecideResume must
// have set up the record before.
int32_t DownloadState::AppendDownloadData(const uint8_t* bytes, uint16_t n) {
    if (!data_ && OpenDataFile() != 0) return -1;
    if (!data_) return -1;
    size_t w = std::fwrite(bytes, 1, n, data_);
    if (w != n) return static_cast<int32_t>(w);
    bytesSoFar_ += n;
    complete_ = bytesSoFar_ == recordedTotal_;
    if (UpdateBytesLine(complete_) != 0) return -1;
    return n;
}

int DownloadState::WriteLine(int line, uint32_t value) {
    char text[24];
    if (line <= 2) {
        std::snprintf(text, sizeof text, "%10.10lu\r\n", static_cast<unsigned long>(value));
    } else if (line == 3) {
        FormatHexBytes(text, recordedId_.Bytes(), 8);
        std::strcat(text, "\r\n");
    } else {
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        FormatHexBytes(text, b, line == 4 ? 2 : 4);
        std::strcat(text, "\r\n");
    }
    size_t n = std::strlen(text);
    return std::fwrite(text, 1, n, record_) == n ? 0 : -1;
}

// Opens the record on first use and keeps it open. If the file does not exist, the whole record is
// written from the expected values and bytesSoFar_, and value itself is not used.
int DownloadState::UpdateRecordLine(int line, uint32_t value) {
    if (line < 1 || line > 5) return -1;
    if (!record_) {
        if (dos_access(recordPath_, 0) == 0) {
            record_ = Open(recordPath_, "r+b");
            if (!record_) return -1;
        } else {
            return WriteResumeRecord();
        }
    }
    if (std::fseek(record_, kLineStart[line], SEEK_SET) != 0) return -1;
    if (WriteLine(line, value) != 0) return -1;
    return std::fflush(record_) == 0 ? 0 : -1;
}

// Writes the count at every third append, or at once when forced: three appends of 1000 bytes to a
// new file leave 0, 0 and then 3000 in the record.
int DownloadState::UpdateBytesLine(bool force) {
    ++appends_;
    if (appends_ < 3 && !force) return 0;
    // The data must go out before the count, or an interrupted run could leave a record that
    // claims bytes the file lacks.
    if (data_ && std::fflush(data_) != 0) return -1;
    if (UpdateRecordLine(1, bytesSoFar_) != 0) return -1;
    recordedBytes_ = bytesSoFar_;
    appends_ = 0;
    return 0;
}

int DownloadState::WriteResumeRecord() {
    if (record_) {
        std::fclose(record_);
        record_ = nullptr;
    }
    if (dos_access(recordPath_, 0) == 0) Remove(recordPath_);
    recordedBytes_ = 0;
    recordedTotal_ = expectedTotal_;
    recordedVersion_ = expectedVersion_;
    recordedId_ = expectedId_;
    record_ = Open(recordPath_, "w+b");
    if (!record_) return -1;
    recordExists_ = true;
    // The lines go out in order from the start of the new file, so no seek is needed. The file
    // then stays open for updates in place.
    if (WriteLine(1, bytesSoFar_) != 0 || WriteLine(2, recordedTotal_) != 0 ||
        WriteLine(3, 0) != 0 || WriteLine(4, static_cast<uint16_t>(recordedVersion_)) != 0 ||
        WriteLine(5, expectedValue_) != 0 || std::fflush(record_) != 0) {
        std::fclose(record_);
        record_ = nullptr;
        return -1;
    }
    return 0;
}

// Closes both files before deleting them. The expected values survive, so that DecideResume can
// write a new record from them. The result is 1 when a removal failed or both files are still
// there.
int DownloadState::ResetDownloadState() {
    CloseDownloadFiles();
    bool failed = false;
    if (dos_access(dataPath_, 0) == 0 && Remove(dataPath_) != 0) failed = true;
    if (dos_access(recordPath_, 0) == 0 && Remove(recordPath_) != 0) failed = true;
    dataExists_ = dos_access(dataPath_, 0) == 0;
    recordExists_ = dos_access(recordPath_, 0) == 0;
    bytesSoFar_ = recordedBytes_ = dataFileSize_ = resumeOffset_ = 0;
    valid_ = complete_ = false;
    recordedValue_ = recordedTotal_ = 0;
    recordedVersion_ = -1;
    recordedId_.Clear();
    return failed || (dataExists_ && recordExists_) ? 1 : 0;
}

void DownloadState::CloseDownloadFiles() {
    // Writes a count still held back by the rule of three appends. It must run before the files
    // are closed, since it flushes data_ and writes to record_.
    if (appends_ != 0 && record_) UpdateBytesLine(true);
    if (data_) std::fclose(data_);
    if (record_) std::fclose(record_);
    // Null handles make a second call harmless and let the next use reopen the files.
    data_ = record_ = nullptr;
}
