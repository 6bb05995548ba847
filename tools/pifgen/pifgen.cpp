// Writes a program information file (.pif) for a DOS program of the kit:
// pifgen OUT PROGRAM TITLE [START-DIRECTORY [PARAMETERS]]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Fills a fixed-size zeroed image with padded text fields and two memory words, adds a checksum
// and writes it out in one go. The checksum must come last, as it covers the other fields.
constexpr size_t kSize = 0x171;

bool Put(std::string& pif, size_t at, size_t width, const std::string& text, char pad) {
    // Text that is too long is refused, not cut; text of exactly the width fills the field without
    // a terminator.
    if (text.size() > width) return false;
    // Replaces width characters by width characters, so later offsets do not move.
    pif.replace(at, width, text + std::string(width - text.size(), pad));
    return true;
}

void PutWord(std::string& pif, size_t at, uint16_t v) {
    // Low byte first: 640 is 0x0280 and is stored as 80 02.
    pif[at] = static_cast<char>(v & 0xFF);
    pif[at + 1] = static_cast<char>(v >> 8);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: pifgen OUT PROGRAM TITLE [START-DIRECTORY [PARAMETERS]]\n");
        return 2;
    }
    std::string pif(kSize, '\0');
    bool ok = Put(pif, 0x02, 30, argv[3], ' ') && Put(pif, 0x24, 63, argv[2], '\0') &&
              Put(pif, 0x65, 64, argc > 4 ? argv[4] : "", '\0') &&
              Put(pif, 0xA5, 64, argc > 5 ? argv[5] : "", '\0');
    if (!ok) {
        std::fprintf(stderr, "pifgen: a field is too long\n");
        return 2;
    }
    PutWord(pif, 0x20, 640); // most and least conventional memory, KB
    PutWord(pif, 0x22, 128);
    unsigned sum = 0;
    // Starts at 2 to leave out the checksum byte itself.
    for (size_t i = 2; i < kSize; ++i)
        sum += static_cast<unsigned char>(pif[i]);
    pif[1] = static_cast<char>(sum & 0xFF);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(pif.data(), static_cast<std::streamsize>(pif.size()));
    out.close();
    // Checked after close, which flushes, so a late write error is caught too.
    if (!out) {
        std::fprintf(stderr, "pifgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
