// PNG files for camera-client: writing recorded frames and reading pictures
// to feed. Errors come back as text; libpng's own error exits never escape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camera::tools {

struct BgraPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // rows of width * 4 bytes, B, G, R, A
};

bool writePng(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height, size_t bytesPerRow,
              std::string& error);
std::optional<BgraPicture> readPng(const std::string& path, std::string& error);

} // namespace camera::tools
