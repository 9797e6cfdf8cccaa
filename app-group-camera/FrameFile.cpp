// Opening and reading the App Group frame file.
#include "app-group-camera/FrameFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvio {

namespace {

// Seconds and nanoseconds are added up in nanoseconds and only then cut to the system clock's own
// tick, so the fraction of a second survives: tv_sec 5 with tv_nsec 250000000 gives 5.25 s after
// the epoch.
std::chrono::system_clock::time_point modificationTime(const struct stat &status)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool FrameFileIdentity::operator==(const FrameFileIdentity &other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::chrono::steady_clock::time_point FrameFileSighting::firstSeen(const FrameFileIdentity &identity,
                                                                   std::chrono::steady_clock::time_point now)
{
    // A first or differing identity restarts the age at now; a matching one leaves firstSeen_
    // alone, so the age grows. A version first seen at 10 s and asked about at 11.5 s still
    // returns 10 s, which gives open a seenFor of 1.5 s.
    if (!identity_ || !(*identity_ == identity)) {
        identity_ = identity;
        firstSeen_ = now;
    }
    return firstSeen_;
}

FreshFrameFile::FreshFrameFile(media::UniqueFd file, const FrameFileIdentity &identity)
    : file_(std::move(file)), identity_(identity)
{
}

std::optional<FreshFrameFile> FreshFrameFile::open(const std::filesystem::path &path, const FrameMoment &now,
                                                   FrameFileSighting &sighting, std::size_t maxBytes)
{
    // Non-blocking, so a FIFO planted at the path cannot stall the frame loop.
    media::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file)
        return std::nullopt;

    struct stat status {};
    // The open descriptor is examined, not the path, so type, size and times belong to the very
    // file that read will use, even when a rename replaces the path in between.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const FrameFileIdentity identity { status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim };
    // The sighting is noted before the file is judged, so a stale version keeps its first sighting
    // and gains no new two seconds by being opened again.
    const std::chrono::steady_clock::duration seenFor = now.steady - sighting.firstSeen(identity, now.steady);
    if (!isFrameFresh(modificationTime(status), now.wall, seenFor))
        return std::nullopt;
    // The sign is tested before the cast, since a negative size would wrap to a huge unsigned one.
    // A size equal to maxBytes passes, and this limit also bounds the buffer read allocates.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxBytes)
        return std::nullopt;
    return FreshFrameFile(std::move(file), identity);
}

std::optional<std::vector<std::uint8_t>> FreshFrameFile::read()
{
    // The writer replaces the file by rename and never rewrites it, so its
    // size holds; a shorter read just yields fewer bytes for the decoder.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(identity_.size));
    std::size_t filled = 0;
    // One call may return less than asked: if 4096 of 5000 bytes arrive, the next call asks for
    // 904 at offset 4096. An empty file skips the loop and yields an empty vector, not nothing.
    while (filled < content.size()) {
        const ssize_t count = ::read(file_.get(), content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    return content;
}

std::optional<std::vector<std::uint8_t>> readFreshFrameFile(const std::filesystem::path &path,
                                                            std::chrono::system_clock::time_point now,
                                                            std::size_t maxBytes)
{
    // A new sighting makes seenFor zero, so only the file's date can make it stale here.
    FrameFileSighting sighting;
    std::optional<FreshFrameFile> file
        = FreshFrameFile::open(path, { now, std::chrono::steady_clock::now() }, sighting, maxBytes);
    if (!file)
        return std::nullopt;
    return file->read();
}

} // namespace halvio
