// The log's data file.
#include "core/log/logfile.h"

#include "win16/dos.h"

// The base is initialized before the member, so path is still whole when the message is built;
// only then is it moved.
xFileError::xFileError(std::string path, const char* what)
    : xGeneral(std::string(what) + ": " + path), path_(std::move(path)) {}

const cExceptionType* xFileError::TypeRecord() {
    static const cExceptionType t{"xFileError", xGeneral::TypeRecord()};
    return &t;
}
const cExceptionType* xFileError::Type() const {
    return TypeRecord();
}

xCantOpenLockedFileForWriting::xCantOpenLockedFileForWriting(std::string path)
    : xFileError(std::move(path), "cannot open the file for writing") {}

const cExceptionType* xCantOpenLockedFileForWriting::TypeRecord() {
    static const cExceptionType t{"xCantOpenLockedFileForWriting", xFileError::TypeRecord()};
    return &t;
}
const cExceptionType* xCantOpenLockedFileForWriting::Type() const {
    return TypeRecord();
}

namespace {
// Registers both types during static initialization, the base type first. Each record is a
// function-local static built on first call, so it exists by the time it is registered.
struct RegisterFileErrors {
    RegisterFileErrors() {
        RegisterExceptionType(xFileError::TypeRecord());
        RegisterExceptionType(xCantOpenLockedFileForWriting::TypeRecord());
    }
} g_registerFileErrors;
} // namespace

bool yLogFile::Exists() const {
    return dos_access(path_.c_str(), 0) == 0;
}

bool yLogFile::Open() {
    if (f_) return true;
    // "r+b" neither creates nor empties the file, so a missing file fails here and CreateEmpty has
    // to come first.
    f_ = dos_fopen(path_.c_str(), "r+b");
    // Unbuffered: what a failed write leaves behind is never written later.
    if (f_ && (std::setvbuf(f_, nullptr, _IONBF, 0) != 0 || std::fseek(f_, 0, SEEK_END) != 0))
        Close();
    // Null also after a failed setvbuf or seek, because Close has cleared f_.
    return f_ != nullptr;
}

void yLogFile::Close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

bool yLogFile::Write(const void* data, size_t n) {
    if (!f_) return false;
    return std::fwrite(data, 1, n, f_) == n;
}

bool yLogFile::Remove() const {
    return dos_remove(path_.c_str()) == 0;
}

bool yLogFile::CreateEmpty() const {
    // "wb" also empties an existing file.
    std::FILE* f = dos_fopen(path_.c_str(), "wb");
    if (!f) return false;
    return std::fclose(f) == 0;
}
