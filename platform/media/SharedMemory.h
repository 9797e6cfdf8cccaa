// SharedMemory: a sealed memfd mapped into this process.
//
// create() makes a new region that this process may write. adopt() maps a
// region received from another process read-only, after checking that it is
// a sealed memfd of exactly the expected size: the seals stop the sender from
// shrinking it under our mapping (which would turn reads into SIGBUS).
#pragma once

#include "platform/media/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media {

class SharedMemory {
public:
    static std::shared_ptr<SharedMemory> create(size_t size, std::string* error = nullptr);
    static std::shared_ptr<SharedMemory> adopt(UniqueFd fd, size_t expectedSize, std::string* error = nullptr);
    // The checks adopt() makes, without mapping: a sealed memfd of exactly
    // expectedSize bytes.
    static bool isSealedRegion(int fd, size_t expectedSize, std::string* error = nullptr);

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    int fd() const { return fd_.get(); }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool isWritable() const { return writable_; }
    // Unique within this process for its lifetime; never reused.
    uint64_t id() const { return id_; }
    // Runs `released` with id() as the region is unmapped, on whichever
    // thread drops the last reference: for tables that name the region by
    // id (the camera link's registrations). It must not block.
    void onRelease(std::function<void(uint64_t id)> released);

private:
    SharedMemory(UniqueFd fd, uint8_t* data, size_t size, bool writable);

    UniqueFd fd_;
    uint8_t* data_;
    size_t size_;
    bool writable_;
    uint64_t id_;
    std::mutex releaseMutex_;
    std::vector<std::function<void(uint64_t)>> onRelease_;
};

} // namespace media
