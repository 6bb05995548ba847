// The framework's text stream (a file's text as lines) and the text-file object that loads a
// file into one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/object.h"
#include "framework/strings.h"

class cTextStream : public cObject {
public:
    explicit cTextStream(uint16_t blockSize) : blockSize_(blockSize) {}
    uint16_t BlockSize() const { return blockSize_; }

    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& Line(int i) const { return lines_.at(static_cast<size_t>(i)); }
    void Append(std::string line) {
        lines_.push_back(std::move(line));
        modified_ = true;
    }
    void Clear() { lines_.clear(); }
    bool IsModified() const { return modified_; }
    void SetModified(bool m) { modified_ = m; }

    // Reads the whole of file (open for reading, at its start) into the stream; 1 when done.
    // The framework's own form splits at LF.
    virtual int16_t ReadLines(std::FILE* file, uint16_t unused);

    DECLARE_CLASS_IDENTITY()

private:
    uint16_t blockSize_;
    std::vector<std::string> lines_;
    bool modified_ = false;
};

// A text file bound to a stream. Load opens the DOS file and has the stream read it.
class cTextFile : public cObject {
public:
    cTextFile(const cFileSpec& file, cTextStream& stream) : file_(file), stream_(stream) {}
    const cFileSpec& File() const { return file_; }
    cTextStream& Stream() const { return stream_; }
    // 1 when the file was opened and read, else 0.
    int16_t Load();

    DECLARE_CLASS_IDENTITY()

private:
    cFileSpec file_;
    cTextStream& stream_;
};
