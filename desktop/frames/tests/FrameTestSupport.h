#pragma once

#include "halvio/frames/Frame.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace halvio::test {

// A width x height JPEG of one opaque colour.
JpegBytes solidJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                    int quality = 90);

// The whole file, or nothing when it cannot be opened.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &path);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace halvio::test
