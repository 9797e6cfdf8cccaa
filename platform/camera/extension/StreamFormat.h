// StreamFormat: one format a stream offers, a video format description with
// its minimum and maximum frame duration and optional list of valid durations.
#pragma once

#include "platform/media/Time.h"
#include "platform/media/VideoFormatDescription.h"

#include <vector>

namespace camera {

class StreamFormat {
public:
    StreamFormat(media::VideoFormatDescription description, media::Time maxFrameDuration,
                 media::Time minFrameDuration, std::vector<media::Time> validFrameDurations = {})
        : description_(description), maxFrameDuration_(maxFrameDuration), minFrameDuration_(minFrameDuration),
          validFrameDurations_(std::move(validFrameDurations))
    {
    }

    const media::VideoFormatDescription& formatDescription() const { return description_; }
    media::Time maxFrameDuration() const { return maxFrameDuration_; }
    media::Time minFrameDuration() const { return minFrameDuration_; }
    const std::vector<media::Time>& validFrameDurations() const { return validFrameDurations_; }

private:
    media::VideoFormatDescription description_;
    media::Time maxFrameDuration_;
    media::Time minFrameDuration_;
    std::vector<media::Time> validFrameDurations_;
};

} // namespace camera
