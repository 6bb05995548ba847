// The log's data file and the file errors it raises.
#pragma once

#include <cstdio>
#include <string>

#include "framework/exception.h"

// A file operation failed; carries the file's path.
class xFileError : public xGeneral {
public:
    xFileError(std::string path, const char* what);
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An existing file could not be opened for reading and writing.
class xCantOpenLockedFileForWriting : public xFileError {
public:
    explicit xCantOpenLockedFileForWriting(std::string path);
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
};

// A file named by a DOS path, opened for appending.
class yLogFile {
public:
    explicit yLogFile(std::string path) : path_(std::move(path)) {}
    ~yLogFile() { Close(); }
    yLogFile(const yLogFile&) = delete;
    yLogFile& operator=(const yLogFile&) = delete;

    const std::string& Path() const { return path_; }
    bool Exists() const;
    bool IsOpen() const { return f_ != nullptr; }
    // Opens for reading and writing, positioned at the end; false when it cannot.
    bool Open();
    void Close();
    // Writes at once (the file is unbuffered); false when not everything reached the file.
    bool Write(const void* data, size_t n);
    bool Remove() const;
    // Creates the file empty and closes it.
    bool CreateEmpty() const;

private:
    std::string path_;
    std::FILE* f_ = nullptr;
};
