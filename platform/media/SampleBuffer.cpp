/*
 * Builds timed samples around a shared image buffer, refusing a description that does not fit the
 * image.
 */
#include "platform/media/SampleBuffer.h"

namespace media {

CreatedSample SampleBuffer::create(std::shared_ptr<PixelBuffer> imageBuffer, const VideoFormatDescription& description,
                                   const SampleTimingInfo& timing, bool dataReady)
{
    // Must come first: the match below dereferences the pointer.
    if (!imageBuffer)
        return {SampleStatus::missingImageBuffer, nullptr};
    if (!description.matches(*imageBuffer))
        return {SampleStatus::formatMismatch, nullptr};
    return {SampleStatus::success,
            std::shared_ptr<SampleBuffer>(new SampleBuffer(std::move(imageBuffer), description, timing, dataReady))};
}

std::shared_ptr<SampleBuffer> SampleBuffer::copyWithNewTiming(const SampleTimingInfo& timing) const
{
    // Needs no new match, since image and description come unchanged from an existing sample.
    return std::shared_ptr<SampleBuffer>(new SampleBuffer(imageBuffer_, description_, timing, dataReady_));
}

} // namespace media
