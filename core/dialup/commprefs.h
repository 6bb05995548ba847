// Communication preferences: the current settings set, the phone lists and the choice lists.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/object.h"
#include "framework/strings.h"
#include "framework/textstream.h"

class yCommSet;

// A text stream that reads a file as lines ended by CR (an LF right after a CR is dropped).
class yBCLTextStream : public cTextStream {
public:
    static constexpr int kChunk = 1024;
    explicit yBCLTextStream(uint16_t blockSize) : cTextStream(blockSize) {}
    ~yBCLTextStream() override;
    int16_t ReadLines(std::FILE* file, uint16_t unused) override;
    DECLARE_CLASS_IDENTITY()
};

class yCommPreferences : public cObject {
public:
    yCommPreferences();
    ~yCommPreferences() override;
    yCommPreferences(const yCommPreferences&) = delete;
    yCommPreferences& operator=(const yCommPreferences&) = delete;

    // Each returns the number of entries in the list.
    int16_t GetModemNames(cStringList& list);
    int16_t GetSetNames(cStringList& list);
    int16_t GetPhoneNumbers(const cString& areaCode, cStringList& list);

    yCommSet* Set() const { return set_; }

    DECLARE_CLASS_IDENTITY()

private:
    yCommSet* set_ = nullptr;
    cTextFile* phoneFile_ = nullptr;
    yBCLTextStream* phoneLines_ = nullptr;
    yBCLTextStream* fastPhoneLines_ = nullptr;
    cTextFile* fastPhoneFile_ = nullptr;
};
