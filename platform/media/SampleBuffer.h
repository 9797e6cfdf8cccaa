// SampleBuffer: one timed picture, an image buffer with its format
// description and timing (duration, presentation and decode time). Immutable;
// copies share the pixels.
//
//   auto [status, sample] = SampleBuffer::create(buffer, description, {duration, hostTimeNow(), Time::invalid()});
//   auto retimed = sample->copyWithNewTiming({duration, hostTimeNow(), Time::invalid()});
#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/Time.h"
#include "platform/media/VideoFormatDescription.h"

#include <cstdint>
#include <memory>

namespace media {

struct SampleTimingInfo {
    Time duration = Time::invalid();
    Time presentationTimeStamp = Time::invalid();
    Time decodeTimeStamp = Time::invalid();

    friend bool operator==(const SampleTimingInfo&, const SampleTimingInfo&) = default;
};

enum class SampleStatus : int32_t {
    success = 0,
    missingImageBuffer = -1,
    formatMismatch = -2,
};

class SampleBuffer;

struct CreatedSample {
    SampleStatus status = SampleStatus::success;
    std::shared_ptr<SampleBuffer> sample;
};

class SampleBuffer {
public:
    // Fails when the description does not describe the image buffer.
    static CreatedSample create(std::shared_ptr<PixelBuffer> imageBuffer, const VideoFormatDescription& description,
                                const SampleTimingInfo& timing, bool dataReady = true);

    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return imageBuffer_; }
    const VideoFormatDescription& formatDescription() const { return description_; }
    const SampleTimingInfo& timing() const { return timing_; }
    Time duration() const { return timing_.duration; }
    Time presentationTimeStamp() const { return timing_.presentationTimeStamp; }
    Time decodeTimeStamp() const { return timing_.decodeTimeStamp; }
    bool dataIsReady() const { return dataReady_; }

    std::shared_ptr<SampleBuffer> copyWithNewTiming(const SampleTimingInfo& timing) const;

private:
    SampleBuffer(std::shared_ptr<PixelBuffer> imageBuffer, VideoFormatDescription description,
                 SampleTimingInfo timing, bool dataReady)
        : imageBuffer_(std::move(imageBuffer)), description_(description), timing_(timing), dataReady_(dataReady)
    {
    }

    std::shared_ptr<PixelBuffer> imageBuffer_;
    VideoFormatDescription description_;
    SampleTimingInfo timing_;
    bool dataReady_;
};

} // namespace media
