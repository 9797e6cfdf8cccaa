/*
 * Makes memory regions that can be passed between processes as file descriptors. create() sizes,
 * seals and maps a new memfd for writing, while adopt() checks a received descriptor and maps it
 * read-only. Both report failure as a null pointer plus an optional error text, and both give the
 * mapping an id that is passed to the release callbacks when it ends.
 */
#include "platform/media/SharedMemory.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace media {

namespace {

// Starts at 1, so 0 is never handed out. Each mapping takes its own id, even when two of them show
// the same memory.
std::atomic<uint64_t> nextId{1};

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

SharedMemory::SharedMemory(UniqueFd fd, uint8_t* data, size_t size, bool writable)
    : fd_(std::move(fd)), data_(data), size_(size), writable_(writable), id_(nextId.fetch_add(1))
{
}

SharedMemory::~SharedMemory()
{
    if (data_)
        munmap(data_, size_);
    // The callbacks run after the unmapping, so they get just the id and must not expect the data
    // to be there. The descriptor is still held, as members are destroyed after this body.
    for (auto& released : onRelease_)
        released(id_);
}

void SharedMemory::onRelease(std::function<void(uint64_t id)> released)
{
    std::lock_guard lock(releaseMutex_);
    onRelease_.push_back(std::move(released));
}

std::shared_ptr<SharedMemory> SharedMemory::create(size_t size, std::string* error)
{
    if (size == 0) {
        setError(error, "empty shared memory");
        return nullptr;
    }
    UniqueFd fd(memfd_create("pixel-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        setError(error, errnoText("memfd_create"));
        return nullptr;
    }
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        setError(error, errnoText("ftruncate"));
        return nullptr;
    }
    // Has to follow ftruncate: a new memfd is empty, and the grow seal would forbid giving it its
    // size. Writing stays unsealed because this process fills the region through its mapping.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        setError(error, errnoText("sealing"));
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        setError(error, errnoText("mmap"));
        return nullptr;
    }
    return std::shared_ptr<SharedMemory>(new SharedMemory(std::move(fd), static_cast<uint8_t*>(data), size, true));
}

bool SharedMemory::isSealedRegion(int fd, size_t expectedSize, std::string* error)
{
    if (fd < 0 || expectedSize == 0) {
        setError(error, "no memory to adopt");
        return false;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        setError(error, "buffer memory is not a regular shared-memory file");
        return false;
    }
    int seals = fcntl(fd, F_GET_SEALS);
    // The sign test is needed because a failed call returns -1, which has all bits set and would
    // pass the mask test. Both resize seals must be present; one alone is refused.
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
        setError(error, "buffer memory is not sealed against resizing");
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) != expectedSize) {
        setError(error, "buffer memory holds " + std::to_string(info.st_size) + " bytes, expected "
                + std::to_string(expectedSize));
        return false;
    }
    return true;
}

std::shared_ptr<SharedMemory> SharedMemory::adopt(UniqueFd fd, size_t expectedSize, std::string* error)
{
    if (!isSealedRegion(fd.get(), expectedSize, error))
        return nullptr;
    void* data = mmap(nullptr, expectedSize, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        setError(error, errnoText("mmap"));
        return nullptr;
    }
    return std::shared_ptr<SharedMemory>(
        new SharedMemory(std::move(fd), static_cast<uint8_t*>(data), expectedSize, false));
}

} // namespace media
