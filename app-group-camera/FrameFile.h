#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "app-group-camera/FrameFreshness.h"
#include "platform/media/UniqueFd.h"

namespace halvio {

// The frame file, directly in the App Group directory.
inline constexpr std::string_view kFrameFileName = "latest-frame.jpg";

// Far above any JPEG the desktop app writes; a larger file is not read.
inline constexpr std::size_t kMaxFrameFileBytes = 64 * 1024 * 1024;

// What tells one frame file from another without reading it. The writer
// never rewrites a file but renames a new one over it, so a file with the
// same identity, size and times has the same content. The change time is
// kept too: a rename sets it, which tells apart a new file that reuses a
// freed inode number within the same modification-time tick.
struct FrameFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(const FrameFileIdentity &other) const;
};

// Notes when this camera first saw the current version of the frame file.
// Only the latest version is remembered: the writer never brings back an
// earlier one. Bound to the thread of its frame loop.
class FrameFileSighting {
public:
    // When the version with this identity was first seen: now if it is new.
    std::chrono::steady_clock::time_point firstSeen(const FrameFileIdentity &identity,
                                                    std::chrono::steady_clock::time_point now);

private:
    std::optional<FrameFileIdentity> identity_;
    std::chrono::steady_clock::time_point firstSeen_ {};
};

// The frame file, opened afresh and judged fresh; its content is read only
// when asked for. Take the age and the identity from this object, not from
// the path, so that a replacement in between never pairs one file's date
// with another's content.
class FreshFrameFile {
public:
    // The file at path when it is a regular file, fresh at now (its first
    // sighting noted in sighting) and at most maxBytes long; nothing when it
    // is missing, unreadable, stale, not a regular file or too large.
    static std::optional<FreshFrameFile> open(const std::filesystem::path &path, const FrameMoment &now,
                                              FrameFileSighting &sighting,
                                              std::size_t maxBytes = kMaxFrameFileBytes);

    const FrameFileIdentity &identity() const { return identity_; }

    // The whole content; nothing when reading fails.
    std::optional<std::vector<std::uint8_t>> read();

private:
    FreshFrameFile(media::UniqueFd file, const FrameFileIdentity &identity);

    media::UniqueFd file_;
    FrameFileIdentity identity_;
};

// The content of the frame file at path when it is fresh at now, judged as a
// version seen for the first time (FreshFrameFile::open, then read); nothing
// when there is none.
std::optional<std::vector<std::uint8_t>> readFreshFrameFile(const std::filesystem::path &path,
                                                            std::chrono::system_clock::time_point now,
                                                            std::size_t maxBytes = kMaxFrameFileBytes);

} // namespace halvio
