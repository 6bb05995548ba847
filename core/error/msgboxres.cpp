/*
 * Reads the fields of one box template straight from its locked resource bytes. Each getter
 * rejects null out arguments, locks through LockTemplate, copies what it needs into the caller's
 * objects and unlocks before it returns, so no pointer into the resource outlives a call.
 * GetButton takes its loop bound from GetButtonCount, so a count larger than the data cannot lead
 * it past the end.
 */
#include "core/error/msgboxres.h"

#include <cstring>

DEFINE_CLASS_IDENTITY(yMsgboxRes, cResource)

namespace {

uint16_t U16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A text field of size bytes: up to its NUL, at most size - 1 characters.
void CopyField(const BYTE* p, DWORD size, cString& out) {
    const void* nul = std::memchr(p, 0, size);
    // With no NUL in the field the last byte is dropped: a 64-byte caption gives 63 characters.
    DWORD n = nul ? static_cast<DWORD>(static_cast<const BYTE*>(nul) - p) : size - 1;
    out.Assign(reinterpret_cast<const char*>(p), static_cast<int>(n));
}

} // namespace

yMsgboxRes::yMsgboxRes(const cModule& module, uint16_t number) : cResource(module, kType, number) {}

yMsgboxRes::~yMsgboxRes() = default;

const BYTE* yMsgboxRes::LockTemplate() {
    const BYTE* p = Lock();
    // Refusing fewer than 322 bytes here keeps the unsigned subtraction in GetButtonCount from
    // wrapping.
    if (p && Size() < kRecordsOffset) {
        Unlock();
        return nullptr;
    }
    return p;
}

int16_t yMsgboxRes::GetButtonCount(int16_t* count) {
    if (!count) return 0;
    const BYTE* p = LockTemplate();
    if (!p) return 0;
    // Whole records only: 50 bytes after the fixed part hold one record of 36.
    DWORD fit = (Size() - kRecordsOffset) / kRecordSize;
    DWORD n = U16(p + kCountOffset);
    *count = static_cast<int16_t>(n < fit ? n : fit);
    Unlock();
    return 1;
}

int16_t yMsgboxRes::GetButton(int16_t number, uint16_t* value, cString* label) {
    if (!value || !label) return 0;
    int16_t count = 0;
    if (!GetButtonCount(&count)) return 0;
    const BYTE* p = LockTemplate();
    int16_t found = 0;
    for (int16_t k = 0; k < count && !found; ++k) {
        const BYTE* rec = p + kRecordsOffset + kRecordSize * static_cast<DWORD>(k);
        if (static_cast<int16_t>(U16(rec)) != number) continue;
        *value = U16(rec + 2);
        CopyField(rec + 4, kLabelSize, *label);
        found = 1;
    }
    Unlock();
    return found;
}

int16_t yMsgboxRes::GetCaption(cString* out) {
    if (!out) return 0;
    const BYTE* p = LockTemplate();
    if (!p) return 0;
    CopyField(p, kCaptionSize, *out);
    Unlock();
    return 1;
}

int16_t yMsgboxRes::GetText(cString* out) {
    if (!out) return 0;
    const BYTE* p = LockTemplate();
    if (!p) return 0;
    CopyField(p + kTextOffset, kTextSize, *out);
    Unlock();
    return 1;
}
