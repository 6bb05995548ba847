#pragma once

// The upgrade application (id 4114): answers the upgrade client's query, sends the update's
// description and the update archive in pieces, from the start or from a resume offset.

#include <memory>
#include <string>

#include "appcircuit.h"
#include "upgrade/message.h"

namespace svc {

// Message types of the upgrade protocol.
enum UpgradeType : std::uint16_t {
    kQuery = 2111,
    kQueryReply = 2172,
    kItemRequest = 2110,
    kResumeRequest = 2112,
    kDescription = 132,
    kFilePod = 1027,
    kPodPiece = 1124,
    kXferStatus = 2087,
    kAbandon = 2086,
};

inline constexpr std::size_t kUpgradeMessageMax = 4096;
inline constexpr std::size_t kFilePodHeader = 24; // with an empty first text
inline constexpr std::size_t kPodPieceHeader = 20;

std::unique_ptr<Application> MakeUpgradeApplication(Service& service);

// The 8-byte item id and the 32-bit value the service gives an archive (hashes of its bytes,
// so that a changed archive is a new item and an interrupted download of the old one restarts).
std::array<std::uint8_t, 8> ArchiveItemId(ByteView archive);
std::uint32_t ArchiveValue(ByteView archive);

} // namespace svc
