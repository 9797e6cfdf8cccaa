// The three picture switches of the menu (mirror, flip, half turn): kept in
// Tirnelo's settings as one packed transform under "outputTransform.packed"
// and written to the Tirnelo camera.
//
// Main thread only.
#pragma once

#include "FrameTransform.h"

#include <cstdint>
#include <functional>

namespace platform {
class UserDefaults;
}

namespace tirnelo {

class OutputTransformController {
public:
    static constexpr const char *kPackedKey = "outputTransform.packed";
    using DeviceWriter = std::function<void(int32_t packed)>;

    // Reads the switches from `defaults`; writes nothing anywhere.
    OutputTransformController(platform::UserDefaults &defaults, DeviceWriter writeToDevice);

    bool mirrored() const { return mirrored_; }
    bool flippedVertically() const { return flippedVertically_; }
    bool rotated180() const { return rotated180_; }
    // Each setter stores the switch, then persists and applies all three.
    void setMirrored(bool on);
    void setFlippedVertically(bool on);
    void setRotated180(bool on);

    FrameTransform transform() const;
    void persistAndApply();
    void applyToDevice(const FrameTransform &transform);

private:
    platform::UserDefaults &defaults_;
    DeviceWriter writeToDevice_;
    bool mirrored_ = false;
    bool flippedVertically_ = false;
    bool rotated180_ = false;
};

} // namespace tirnelo
