/*
 * Turns the session protocol's messages into structs and back, and holds the text, time and wiping
 * helpers that go with them. The parsers check the length before reading a field and return
 * nothing when it does not fit exactly, so a result means the whole input was used.
 */
#include "wire.h"

#include <cstdio>
#include <cstring>

namespace svc {

std::string Hex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The blank goes before each byte but the first, so byte i starts at character i * 3,
        // which MaskedHex relies on.
        if (i) s.push_back(' ');
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

std::string FormatIPv4(const std::array<std::uint8_t, 4>& a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return buf;
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const std::string& text) {
    std::array<std::uint8_t, 4> a{};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        unsigned v = 0;
        std::size_t start = pos;
        // At most three digits are taken per part, which keeps v small; in "1.2.3.2555" the last 5
        // is left over and fails the end check. Leading zeros are read as decimal, so "010" is 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || v > 255) return std::nullopt;
        a[i] = static_cast<std::uint8_t>(v);
    }
    if (pos != text.size()) return std::nullopt;
    return a;
}

Bytes Frame(ByteView payload) {
    Bytes b;
    b.reserve(payload.size() + 2);
    // The length word holds 16 bits, so a payload may have at most 65535 bytes.
    Put16(b, static_cast<std::uint16_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::optional<Announcement> ParseAnnouncement(ByteView d) {
    if (d.size() != 10) return std::nullopt;
    Announcement a;
    a.version = Get16(&d[0]);
    a.kind = Get16(&d[2]);
    std::memcpy(a.address.data(), &d[4], 4);
    a.port = Get16(&d[8]);
    return a;
}

Login::~Login() {
    if (!password.empty()) Wipe(password.data(), password.size());
}

std::optional<Login> ParseLogin(ByteView p) {
    if (p.size() < 8) return std::nullopt;
    Login l;
    l.kind = Get16(&p[0]);
    std::size_t n = Get16(&p[2]);
    // Makes sure the password length at 4 + n can be read. For user "ab" and password "xyz" the
    // payload must be 13 bytes, with the password at offset 8.
    if (p.size() < 4 + n + 4) return std::nullopt;
    std::size_t m = Get16(&p[4 + n]);
    if (p.size() != n + m + 8) return std::nullopt;
    l.user.assign(reinterpret_cast<const char*>(&p[4]), n);
    l.password_offset = 6 + n;
    l.password.assign(reinterpret_cast<const char*>(&p[6 + n]), m);
    l.tail = Get16(&p[6 + n + m]);
    return l;
}

Bytes LoginReply(std::uint16_t word0, std::uint16_t status, std::uint32_t server_time,
                 std::uint16_t login_value) {
    Bytes b;
    Put16(b, word0);
    Put16(b, status);
    Put32(b, server_time);
    Put16(b, login_value);
    return b;
}

Bytes ServerMessage(std::uint16_t kind, std::size_t length) {
    Bytes b;
    Put16(b, kind);
    // The resize comes after the kind is written, so a length below 2 cuts into the kind itself.
    b.resize(length, 0);
    return b;
}

std::optional<AppRequest> ParseAppRequest(ByteView p) {
    if (p.size() != 12) return std::nullopt;
    AppRequest r;
    r.kind = Get16(&p[0]);
    r.app = Get16(&p[2]);
    r.version = Get16(&p[4]);
    std::memcpy(r.address.data(), &p[6], 4);
    r.port = Get16(&p[10]);
    return r;
}

std::uint32_t ServerMinutes(std::int64_t unix_seconds) {
    // 1035596161 is 1 January 1970, 00:00 in the client's minute count.
    return static_cast<std::uint32_t>(1035596161LL + unix_seconds / 60);
}

void Wipe(void* p, std::size_t n) {
    // Writes through volatile are not optimized away, even when the memory is about to be freed.
    volatile auto* v = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
}

} // namespace svc
