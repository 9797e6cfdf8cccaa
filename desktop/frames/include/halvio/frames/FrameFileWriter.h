#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace halvio {

// Replaces one file atomically: the bytes go to a new file in the same directory (created
// exclusively, owner-only permissions, never through a link), which one rename then moves over the
// target. A reader that opens the path sees the previous file or the new one, never a partial one.
class FrameFileWriter {
public:
    explicit FrameFileWriter(std::filesystem::path file);

    const std::filesystem::path &file() const { return file_; }

    // Creates the directory (with parents) when it is missing, then replaces the file. On failure
    // returns a description of what went wrong and leaves the previous file and no stray file.
    std::optional<std::string> write(std::span<const std::uint8_t> bytes) const;

private:
    std::filesystem::path file_;
};

} // namespace halvio
