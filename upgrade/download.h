// DownloadState: the archive being downloaded (REFRESHR.DAT in the staging directory) and its
// resume record beside it (.LOG: five CR LF lines, 58 bytes), from which a later run resumes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "upgrade/message.h"

// Two upper-case hexadecimal digits a byte, high digit first, and a terminating zero.
int FormatHexBytes(char* text, const uint8_t* bytes, int n);
// Clears n bytes, then fills them from the hex digits of text (other characters skipped).
int ParseHexBytes(uint8_t* bytes, const char* text, int n);

class DownloadState {
public:
    static constexpr int kRecordBytes = 58;

    DownloadState() = default;
    ~DownloadState();
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;

    // Every file the states of this process write or delete must lie inside dir, with no link
    // on the way (empty: anywhere); others are refused as if they could not be opened.
    static void ConfineTo(const char* dir);
    int OpenDownloadState(const char* path);
    void SetDownloadTarget(const ItemId* id, uint32_t total, int16_t version, uint32_t value);
    int DecideResume();
    int OpenDataFile();
    int OpenDataForRead(const char* path);
    int SeekDataFile(uint32_t offset);
    int32_t AppendDownloadData(const uint8_t* bytes, uint16_t n);
    int UpdateRecordLine(int line, uint32_t value);
    int UpdateBytesLine(bool force);
    int WriteResumeRecord();
    int ResetDownloadState();
    void CloseDownloadFiles();

    int16_t RecordedVersion() const { return recordedVersion_; }
    uint32_t RecordedValue() const { return recordedValue_; }
    uint32_t RecordedTotal() const { return recordedTotal_; }
    uint32_t ResumeOffset() const { return resumeOffset_; }
    uint32_t BytesSoFar() const { return bytesSoFar_; }
    bool Complete() const { return complete_; }
    std::FILE* DataFile() const { return data_; }
    const char* DataPath() const { return dataPath_; }
    const char* RecordPath() const { return recordPath_; }

private:
    int WriteLine(int line, uint32_t value);

    std::FILE* data_ = nullptr;
    std::FILE* record_ = nullptr;
    char dataPath_[260] = {};
    char recordPath_[260] = {};
    bool dataExists_ = false;
    bool recordExists_ = false;
    uint32_t bytesSoFar_ = 0;
    uint16_t appends_ = 0;
    uint32_t recordedBytes_ = 0;
    uint32_t resumeOffset_ = 0;
    bool valid_ = false;
    bool complete_ = false;
    ItemId recordedId_;
    int16_t recordedVersion_ = -1;
    uint32_t recordedValue_ = 0;
    uint32_t recordedTotal_ = 0;
    ItemId expectedId_;
    int16_t expectedVersion_ = -1;
    uint32_t expectedValue_ = 0;
    uint32_t expectedTotal_ = 0;
    uint32_t dataFileSize_ = 0;
};
