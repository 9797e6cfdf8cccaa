// LoopbackWriter: this program's writing end of one loopback device. It gives
// the device its format and rate, keeps that format for readers that come
// while no one writes, and writes whole pictures.
#pragma once

#include "platform/camera/v4l2/DeviceFormat.h"
#include "platform/media/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    // the device holds a picture format this program does not write.
    std::optional<DeviceFormat> configure(const DeviceFormat& wanted, std::string& error);

    // Lets the device drop its format once everyone has closed it, so that
    // the next writer may set another.
    void releaseFormat();

    // False, with the reason, when the device refused the picture; `gone`
    // says the device itself went away (its module was unloaded).
    bool write(const uint8_t* picture, size_t size, bool& gone, std::string& error);

private:
    LoopbackWriter(std::string path, media::UniqueFd fd);
    void setControl(const char* name, int32_t value);

    const std::string path_;
    media::UniqueFd fd_;
    bool keepsFormat_ = false;
};

} // namespace camera::v4l2
