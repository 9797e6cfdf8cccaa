/*
 * Supplies the frame tests with solid-colour JPEGs, whole-file reads and scratch directories that
 * clean up after themselves.
 */
#include "FrameTestSupport.h"

#include <platform/image/BgraImage.h>
#include <platform/image/JpegEncoder.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace halvio::test {

JpegBytes solidJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue, int quality)
{
    platform::BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.plane().row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = blue;
            row[4 * x + 1] = green;
            // Pixels are stored blue, green, red, alpha, so red goes to offset 2.
            row[4 * x + 2] = red;
            row[4 * x + 3] = 255;
        }
    }
    platform::JpegEncoder encoder;
    auto encoded = encoder.encode(image.plane(), quality);
    if (!encoded)
        throw std::runtime_error("could not encode a test JPEG: " + encoded.error());
    return makeJpegBytes(std::move(encoded.value()));
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and it holds the real path only after the call succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "halvio-frames-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Errors are swallowed because a destructor must not throw. Owner access is restored before
    // the removal, since a directory left read-only by a test could not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

} // namespace halvio::test
