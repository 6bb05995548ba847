// The framework's exception machinery: typed exceptions with registered type records.
#pragma once

#include <cstdint>
#include <string>

struct cExceptionType {
    const char* name;
    const cExceptionType* parent;
};

// Registers a type record with the machinery (idempotent); the machinery answers kind-of
// questions for registered types only.
void RegisterExceptionType(const cExceptionType* type);
bool IsExceptionTypeRegistered(const cExceptionType* type);
bool IsKindOf(const cExceptionType* type, const cExceptionType* ancestor);

// The exception root: the framework's general exception.
class xGeneral {
public:
    xGeneral();
    explicit xGeneral(std::string text);
    virtual ~xGeneral();
    virtual const cExceptionType* Type() const;
    virtual const char* What() const;
    static const cExceptionType* TypeRecord();

private:
    std::string text_;
};

class xOutOfMemory : public xGeneral {
public:
    xOutOfMemory();
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
};

// A library that could not be loaded; its forms follow LoadLibrary's codes.
class xLibraryLoad : public xGeneral {
public:
    enum Form : uint16_t { kGeneral = 0, kFileNotFound = 1, kOutOfMemory = 2 };
    xLibraryLoad();
    explicit xLibraryLoad(uint16_t code);
    xLibraryLoad(uint16_t code, std::string name);
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();
    uint16_t Code() const { return code_; }
    Form GetForm() const { return form_; }

private:
    uint16_t code_ = 0;
    Form form_ = kGeneral;
};
