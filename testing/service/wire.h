#pragma once

// Byte layouts of the session protocol, as the service sees them: little-endian fields,
// IPv4 addresses in network order, stream messages behind a 2-byte length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace svc {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Set16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Set32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Lower-case hex, two digits a byte, bytes separated by a blank.
std::string Hex(ByteView bytes);
std::string FormatIPv4(const std::array<std::uint8_t, 4>& a);
// Parses dotted IPv4 text into network-order bytes.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const std::string& text);

// Payload with its 2-byte length in front.
Bytes Frame(ByteView payload);

inline constexpr std::uint16_t kAnnouncementKind = 2;
inline constexpr std::uint16_t kLoginKind = 3;
inline constexpr std::uint16_t kAppRequestKind = 1;
inline constexpr std::uint16_t kUnavailableKind = 2;

struct Announcement {
    std::uint16_t version = 0;
    std::uint16_t kind = 0;
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
};
// Exactly 10 bytes.
std::optional<Announcement> ParseAnnouncement(ByteView datagram);

struct Login {
    std::uint16_t kind = 0;
    std::string user;
    std::string password;
    std::uint16_t tail = 0;
    std::size_t password_offset = 0; // in the payload
    ~Login();
};
// The whole payload must be the login: n + m + 8 bytes.
std::optional<Login> ParseLogin(ByteView payload);

Bytes LoginReply(std::uint16_t word0, std::uint16_t status, std::uint32_t server_time,
                 std::uint16_t login_value);
// Server message of a kind, cut or padded with zeros to length bytes.
Bytes ServerMessage(std::uint16_t kind, std::size_t length);

struct AppRequest {
    std::uint16_t kind = 0;
    std::uint16_t app = 0;
    std::uint16_t version = 0;
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
};
// Exactly 12 bytes.
std::optional<AppRequest> ParseAppRequest(ByteView payload);

// Minutes in the login reply's count for a Unix time.
std::uint32_t ServerMinutes(std::int64_t unix_seconds);

// Overwrites memory that held a secret.
void Wipe(void* p, std::size_t n);

} // namespace svc
