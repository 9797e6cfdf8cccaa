#include "halvio/frames/FrameFileWriter.h"

#include "platform/media/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace halvio {

namespace {

std::string describe(const std::string &what, const std::filesystem::path &path, int error)
{
    return what + " " + path.string() + ": " + std::strerror(error);
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const std::string &path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

FrameFileWriter::FrameFileWriter(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> FrameFileWriter::write(std::span<const std::uint8_t> bytes) const
{
    const std::filesystem::path directory = file_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return "could not create the directory " + directory.string() + ": " + error.message();

    // mkostemp opens with O_CREAT | O_EXCL, so it never follows a link planted at the name; O_NOFOLLOW
    // says so once more.
    std::string name = (directory / ("." + file_.filename().string() + ".XXXXXX")).string();
    media::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return describe("could not create a temporary file in", directory, errno);
    TemporaryFile temporary(name);

    // The frame is the user's alone, whatever the umask allows.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return describe("could not set the permissions of", name, errno);
    if (!writeAll(fd.get(), bytes))
        return describe("could not write", name, errno);
    // No fsync: the file is a live frame that the next one replaces within a frame period, and
    // readers on this machine see it through the page cache (the container is usually on tmpfs).
    if (::close(fd.release()) != 0)
        return describe("could not write", name, errno);
    if (::rename(name.c_str(), file_.c_str()) != 0)
        return describe("could not move the frame into place at", file_, errno);
    temporary.keep();
    return std::nullopt;
}

} // namespace halvio
