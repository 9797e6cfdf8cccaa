/*
 * Converts between 8-bit BGRA pixels in memory and PNG files through libpng. Both functions open
 * the file, create libpng's structs, then set a jump point, since libpng reports an error by
 * jumping there instead of returning. The jump branch frees the structs and turns the failure into
 * the text in error.
 */
#include "platform/camera/tools/PngFiles.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace camera::tools {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bounds what readPng allocates: 16384 * 16384 * 4 bytes is 1 GiB at most. writePng does not apply
// it.
constexpr uint32_t kMaxSide = 16384;

} // namespace

bool writePng(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height, size_t bytesPerRow,
              std::string& error)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // An error in a libpng call below, such as a zero width in png_set_IHDR, lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_bgr(png);
    // bytesPerRow may exceed width * 4: with width 3 and 16 bytes per row, row 2 starts at byte 32
    // and the last 4 bytes of each row are left out.
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(bgra + size_t{row} * bytesPerRow));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::optional<BgraPicture> readPng(const std::string& path, std::string& error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return std::nullopt;
    }
    // Declared before setjmp: a longjmp must not skip their destructors.
    BgraPicture picture;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is not a readable PNG file";
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    // Whatever the file holds becomes 8-bit B, G, R, A.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The rows below lie width * 4 bytes apart, so a longer decoded row would overrun the next
    // one; 100 pixels must give 400 bytes.
    if (png_get_rowbytes(png, info) != size_t{picture.width} * 4)
        png_error(png, "unexpected row size");
    picture.pixels.resize(size_t{picture.width} * picture.height * 4);
    rows.resize(picture.height);
    for (uint32_t row = 0; row < picture.height; ++row)
        rows[row] = picture.pixels.data() + size_t{row} * picture.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return picture;
}

} // namespace camera::tools
