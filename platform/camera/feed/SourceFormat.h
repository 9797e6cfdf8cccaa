// A camera source stream's active format as the service describes it: pixel
// format, size and frame rate, read from its format record and frame duration.
#pragma once

#include "platform/camera/client/HardwareObjects.h"

#include <cstdint>
#include <optional>

namespace camera::feed {

struct SourceFormat {
    uint32_t pixelFormat = 0; // 'BGRA', '420v' or '420f'
    uint32_t width = 0;
    uint32_t height = 0;
    // Frames per second as a fraction; 0/1 when the camera declares no rate.
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;

    friend bool operator==(const SourceFormat&, const SourceFormat&) = default;
};

// A picture format a reader can take (BGRA, '420v', '420f') and size from the
// record, the rate from the frame duration (or the format's shortest one when
// the stream declares none). Nothing for any other pixel format, or a size
// outside 1...8192.
std::optional<SourceFormat> sourceFormat(const hardware::FormatDescriptionRecord& record,
                                         const hardware::TimeRecord& frameDuration);

} // namespace camera::feed
