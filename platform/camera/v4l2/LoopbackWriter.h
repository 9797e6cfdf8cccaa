// LoopbackWriter: this program's writing end of one loopback device. It gives
// the device its format and rate, keeps that format for readers that come
// while no one writes, and hands out the device's own buffers to draw
// pictures into. Streaming buffers, not write(): the device then knows its
// writer, and offers output again once the writer has gone, so that the next
// writer (this program, restarted) is not taken for another program's.
#pragma once

#include "platform/camera/v4l2/DeviceFormat.h"
#include "platform/media/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camera::v4l2 {

// Bound to the thread that made it.
class LoopbackWriter {
public:
    // Nothing, with the reason in `error`, when the device cannot be opened
    // for writing.
    static std::unique_ptr<LoopbackWriter> open(const std::string& path, std::string& error);
    ~LoopbackWriter();
    LoopbackWriter(const LoopbackWriter&) = delete;
    LoopbackWriter& operator=(const LoopbackWriter&) = delete;

    const std::string& path() const { return path_; }

    // Asks for `wanted` and returns the format the device has now. That is an
    // earlier one while readers still hold it; nothing, with the reason, when
    // the device holds a picture format this program does not write, or gives
    // no buffers. Called once.
    std::optional<DeviceFormat> configure(const DeviceFormat& wanted, std::string& error);

    // Lets the device drop its format once everyone has closed it, so that
    // the next writer may set another.
    void releaseFormat();

    // The buffer to draw the next picture into, the configured format's
    // sizeImage bytes; the same one until it is sent. Null, with the reason,
    // when the device gives none; `gone` says the device itself went away
    // (its module was unloaded).
    uint8_t* nextPicture(bool& gone, std::string& error);
    // Hands the picture drawn into nextPicture() to the device's readers.
    bool sendPicture(bool& gone, std::string& error);

private:
    // One of the device's buffers mapped into this process.
    struct Mapping {
        Mapping(uint8_t* data, size_t length) : data(data), length(length) {}
        Mapping(Mapping&& other) noexcept;
        Mapping(const Mapping&) = delete;
        ~Mapping();
        uint8_t* data;
        size_t length;
    };

    LoopbackWriter(std::string path, media::UniqueFd fd);
    bool mapBuffers(std::string& error);
    void setControl(const char* name, int32_t value);

    const std::string path_;
    media::UniqueFd fd_;
    uint32_t pictureSize_ = 0;
    bool keepsFormat_ = false;
    // Unmapped before the descriptor closes.
    std::vector<Mapping> buffers_;
    // The buffer handed out by nextPicture() and not sent yet.
    std::optional<uint32_t> drawing_;
    // Buffers never queued yet are used first; after that the device returns them.
    uint32_t neverQueued_ = 0;
    bool streaming_ = false;
};

} // namespace camera::v4l2
