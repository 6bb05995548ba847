// yMsgboxRes: one box template (resource type 13644) of a module.
//
// Layout: caption[64] and text[256], each ended by a NUL; u16 N; N records of 36 bytes:
// u16 button number, u16 command value, label[32] ended by a NUL.
#pragma once

#include <cstdint>

#include "framework/resource.h"
#include "framework/strings.h"

class yMsgboxRes : public cResource {
public:
    static constexpr uint16_t kType = 13644;
    static constexpr DWORD kCaptionSize = 64;
    static constexpr DWORD kTextOffset = 64;
    static constexpr DWORD kTextSize = 256;
    static constexpr DWORD kCountOffset = 320;
    static constexpr DWORD kRecordsOffset = 322;
    static constexpr DWORD kRecordSize = 36;
    static constexpr DWORD kLabelSize = 32;

    yMsgboxRes(const cModule& module, uint16_t number);
    ~yMsgboxRes() override;

    // The first record numbered number: its command value and label; 0 when there is none
    // (value and label unchanged), an out argument is null or the template cannot be read.
    int16_t GetButton(int16_t number, uint16_t* value, cString* label);
    // The records the template really holds (its count, bounded by its size).
    int16_t GetButtonCount(int16_t* count);
    int16_t GetCaption(cString* out);
    int16_t GetText(cString* out);
    DECLARE_CLASS_IDENTITY()

private:
    const BYTE* LockTemplate(); // null when missing or shorter than the fixed part
};
