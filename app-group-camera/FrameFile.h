#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace halvio {

// The frame file, directly in the App Group directory.
inline constexpr std::string_view kFrameFileName = "latest-frame.jpg";

// Far above any JPEG the desktop app writes; a larger file is not read.
inline constexpr std::size_t kMaxFrameFileBytes = 64 * 1024 * 1024;

// The content of the frame file when it is a regular file modified at most
// 2.0 s before now; nothing when it is missing, unreadable, stale, not a
// regular file or larger than maxBytes. The path is opened afresh on every
// call, and the age is taken from the opened file, so a replacement in
// between never pairs one file's date with another's content.
std::optional<std::vector<std::uint8_t>> readFreshFrameFile(const std::filesystem::path &path,
                                                            std::chrono::system_clock::time_point now,
                                                            std::size_t maxBytes = kMaxFrameFileBytes);

} // namespace halvio
