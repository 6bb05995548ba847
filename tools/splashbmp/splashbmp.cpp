// splashbmp: draws the splash screen's picture, the name "Veltrin" in block letters over a
// band, as a 422 x 114 bitmap of 16 colours, and the program's icon, a "V" on teal, 32 x 32,
// and writes them as a resource source:
//   splashbmp OUT.rc      RESOURCE 2 200: header, colour table, rows from the bottom;
//                         RESOURCE 3 1: the same for the icon (height doubled), then its mask
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 422, kHeight = 114, kFrameBottom = 107;

// Colour indexes of the table below.
enum : uint8_t { kWhite, kNavy, kTeal, kSky, kGrey, kBlack };
const uint8_t kTable[16][3] = {{255, 255, 255}, {0, 0, 128}, {0, 128, 128},   {160, 208, 240},
                               {128, 128, 128}, {0, 0, 0},   {192, 192, 192}, {255, 0, 0},
                               {0, 255, 0},     {0, 0, 255}, {255, 255, 0},   {255, 0, 255},
                               {0, 255, 255},   {128, 0, 0}, {0, 128, 0},     {128, 128, 0}};

// Letters on a 5 x 7 grid, row by row.
const char* Glyph(char c) {
    switch (c) {
    case 'V':
        return "X...X"
               "X...X"
               "X...X"
               "X...X"
               ".X.X."
               ".X.X."
               "..X..";
    case 'e':
        return "....."
               "....."
               ".XXX."
               "X...X"
               "XXXXX"
               "X...."
               ".XXXX";
    case 'l':
        return ".XX.."
               "..X.."
               "..X.."
               "..X.."
               "..X.."
               "..X.."
               ".XXX.";
    case 't':
        return "..X.."
               "..X.."
               "XXXXX"
               "..X.."
               "..X.."
               "..X.X"
               "...X.";
    case 'r':
        return "....."
               "....."
               "X.XX."
               "XX..X"
               "X...."
               "X...."
               "X....";
    case 'i':
        return "..X.."
               "....."
               ".XX.."
               "..X.."
               "..X.."
               "..X.."
               ".XXX.";
    case 'n':
        return "....."
               "....."
               "X.XX."
               "XX..X"
               "X...X"
               "X...X"
               "X...X";
    default:
        return "";
    }
}

// A device-independent bitmap of 4 bits per pixel; an icon's has its height doubled and an
// all-clear mask of 1 bit per pixel after the colour rows.
std::vector<uint8_t> Dib(const std::vector<uint8_t>& px, int width, int height, bool icon) {
    std::vector<uint8_t> dib;
    auto u16 = [&](uint32_t v) { dib.push_back(v & 0xFF), dib.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const int stride = ((width * 4 + 31) / 32) * 4, maskStride = ((width + 31) / 32) * 4;
    u32(40), u32(width), u32(icon ? height * 2 : height), u16(1), u16(4), u32(0);
    u32(stride * height + (icon ? maskStride * height : 0));
    u32(0), u32(0), u32(16), u32(16);
    for (auto& c : kTable)
        dib.insert(dib.end(), {c[2], c[1], c[0], 0});
    for (int y = height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < width; ++x)
            row[x / 2] |= static_cast<uint8_t>(px[y * width + x] << (x % 2 ? 0 : 4));
        dib.insert(dib.end(), row.begin(), row.end());
    }
    if (icon) dib.insert(dib.end(), static_cast<size_t>(maskStride * height), 0);
    return dib;
}

void Write(std::ostream& out, const char* header, const std::vector<uint8_t>& bytes) {
    out << header << "\n";
    for (size_t i = 0; i < bytes.size(); i += 32) {
        out << "    bytes";
        for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
            char b[4];
            std::snprintf(b, sizeof b, " %02X", bytes[j]);
            out << b;
        }
        out << "\n";
    }
    out << "END\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: splashbmp OUT.rc\n";
        return 2;
    }
    std::vector<uint8_t> px(kWidth * kHeight, kWhite);
    auto put = [&](int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) px[y * kWidth + x] = c;
    };
    // A band across the middle, teal at the top fading to sky.
    for (int y = 14; y < 100; ++y)
        for (int x = 0; x < kWidth; ++x)
            put(x, y, y < 20 || y >= 94 ? kNavy : ((x + y) % 3 == 0 && y > 57 ? kSky : kTeal));
    // The name: cells of 9 x 9 pixels, a shadow one cell step down and right.
    const std::string name = "Veltrin";
    const int cell = 9, step = 5 * cell + 11, left = (kWidth - (7 * step - 11)) / 2, top = 22;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < name.size(); ++i) {
            std::string g = Glyph(name[i]);
            for (size_t k = 0; k < g.size(); ++k) {
                if (g[k] != 'X') continue;
                int gx = static_cast<int>(k % 5), gy = static_cast<int>(k / 5);
                int x0 = left + static_cast<int>(i) * step + gx * cell + (pass ? 0 : 3);
                int y0 = top + gy * cell + (pass ? 0 : 3);
                for (int y = y0; y < y0 + cell; ++y)
                    for (int x = x0; x < x0 + cell; ++x)
                        put(x, y, pass ? kWhite : kBlack);
            }
        }
    // A frame above the last rows, which the window's title line runs through.
    for (int x = 0; x < kWidth; ++x)
        put(x, 0, kGrey), put(x, kFrameBottom, kGrey);
    for (int y = 0; y <= kFrameBottom; ++y)
        put(0, y, kGrey), put(kWidth - 1, y, kGrey);

    // The icon: the name's first letter, white on teal, with a navy frame; no transparent part.
    const int kIcon = 32;
    std::vector<uint8_t> icon(kIcon * kIcon, kTeal);
    for (int i = 0; i < kIcon; ++i)
        icon[i] = icon[(kIcon - 1) * kIcon + i] = icon[i * kIcon] = icon[i * kIcon + kIcon - 1] =
            kNavy;
    std::string v = Glyph('V');
    for (size_t k = 0; k < v.size(); ++k)
        if (v[k] == 'X')
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    icon[(2 + static_cast<int>(k / 5) * 4 + y) * kIcon + 6 +
                         static_cast<int>(k % 5) * 4 + x] = kWhite;

    std::ofstream out(argv[1], std::ios::binary);
    out << "# Generated by splashbmp: the splash screen's bitmap 200 and icon 1.\n";
    Write(out, "RESOURCE 2 200", Dib(px, kWidth, kHeight, false));
    Write(out, "RESOURCE 3 1", Dib(icon, kIcon, kIcon, true));
    if (!out.flush()) {
        std::cerr << "splashbmp: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
