#pragma once

#include <cstddef>
#include <cstdint>

// Size limits of the block format.
inline constexpr std::size_t cbBufMaxAllTypes = 65500;
inline constexpr std::size_t cbBufMaxType0 = 4096;
inline constexpr std::size_t cbBufMaxType1 = 4096;
inline constexpr std::size_t cbBufMaxType2 = 4096;
inline constexpr std::size_t cbBufMaxType3 = 32;
// A type-4 block of the largest message: type byte, 16-bit length, message.
inline constexpr std::size_t cbBlockMax = cbBufMaxAllTypes + 3;

// Outcome of a compressor or expander call.
enum class DcStatus : std::uint8_t {
    Ok,
    InputLength,    // message of 0 or more than 65,500 bytes
    OutputCapacity, // the result does not fit the caller's buffer
    BlockTooShort,  // block without a payload byte
    BlockTooLong,   // block longer than any the compressor makes
    UnknownType,    // type byte 5 to 255
    StoredTooLong,  // type 0 over 4,096 bytes
    LargeLength,    // type 4 whose length field disagrees with the block
    LzhLength,      // codec 1: message length 0 or over 4,096, or no length field
    LzhCount,       // codec 1: code-length count over its limit
    LzhSymbol,      // codec 1: single-symbol value out of range
    LzhCodeLength,  // codec 1: code length over 16
    LzhIncomplete,  // codec 1: code lengths that do not fill the code space exactly
    LzhZeroRun,     // codec 1: zero run past the count
    LzhItemCount,   // codec 1: block of 0 items
    LzhDistance,    // codec 1: copy from before the start of the message
    SplayBits,      // codec 2: bits ran out before the end symbol
    SplayTooLong,   // codec 2: message over 4,096 bytes
    SplayEmpty,     // codec 2: message of 0 bytes
    DeltaLength,    // codec 3: length 0 or over 32
    DeltaPayload,   // codec 3: odd or short payload
    DeltaOffset,    // codec 3: offset at or past the length
    ExpanderFailed, // an earlier block failed; the stream is out of step
};

const char* DcStatusText(DcStatus status);
