// Surfaces as PNG files (libpng), written to a temporary file and renamed into place.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win16/surface.h"

namespace win16 {
namespace {

// Closes the stream on the early returns. WritePng closes it itself before the rename and then
// sets f to null, so that it is not closed twice.
struct File {
    std::FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

// error may be null when the caller wants no reason.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

} // namespace

bool WritePng(const Surface& s, const std::string& hostPath, std::string* error) {
    if (s.width <= 0 || s.height <= 0) return Fail(error, "empty picture");
    std::string tmp = hostPath + ".tmp";
    File out{std::fopen(tmp.c_str(), "wb")};
    if (!out.f) return Fail(error, "cannot create " + tmp);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both allocations: info is null too when png is.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(error, "no memory for the PNG writer");
    }
    // Allocated before setjmp(), because a jump out of libpng runs no destructors for objects made
    // after it. A row 640 wide takes 1920 bytes.
    std::vector<png_byte> row(static_cast<size_t>(s.width) * 3);
    // An error in one of the png_ calls below jumps back to this test with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::remove(tmp.c_str());
        return Fail(error, "cannot write " + hostPath);
    }
    png_init_io(png, out.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            COLORREF c = s.At(x, y);
            // A COLORREF holds red in its low byte: RGB(1, 2, 3) is 0x030201 and is stored as 1,
            // 2, 3.
            row[static_cast<size_t>(x) * 3] = GetRValue(c);
            row[static_cast<size_t>(x) * 3 + 1] = GetGValue(c);
            row[static_cast<size_t>(x) * 3 + 2] = GetBValue(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushed before the rename, so that a full disk shows up while the old picture is still in
    // place.
    bool flushed = std::fflush(out.f) == 0;
    std::fclose(out.f);
    out.f = nullptr;
    if (!flushed || std::rename(tmp.c_str(), hostPath.c_str()) != 0) {
        std::remove(tmp.c_str());
        return Fail(error, "cannot write " + hostPath);
    }
    return true;
}

bool ReadPng(const std::string& hostPath, Surface& result, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, hostPath.c_str()))
        return Fail(error, "cannot read " + hostPath);
    // libpng converts palette, grey and 16-bit pictures to three bytes a pixel, which the copy
    // below relies on.
    image.format = PNG_FORMAT_RGB;
    // Checked before the buffer is allocated: the largest picture let through takes 8192 * 8192 *
    // 3 bytes, 192 MiB.
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        return Fail(error, "bad picture size in " + hostPath);
    }
    std::vector<png_byte> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&image);
        return Fail(error, "cannot read " + hostPath);
    }
    // Filled apart from result, which keeps its old picture when reading fails.
    Surface s(static_cast<int>(image.width), static_cast<int>(image.height));
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // Rows are packed without padding: in a picture 10 wide, pixel (2, 1) starts at byte
            // (10 + 2) * 3 = 36.
            const png_byte* p =
                &buf[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3];
            s.Set(x, y, RGB(p[0], p[1], p[2]));
        }
    result = std::move(s);
    return true;
}

} // namespace win16
