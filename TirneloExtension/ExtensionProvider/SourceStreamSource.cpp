/*
 * Connects the camera service's stream callbacks to the device. A format request is resolved
 * against the standard catalog, stored in activeFormatIndex_ and passed to the
 * ExtensionDeviceSource reached through device_; starts and stops take the same route. Property
 * reads use the stored index alone, so the frame duration follows the format chosen last. If
 * device_ yields no device source, these calls do nothing more and still report success.
 */
#include "TirneloExtension/ExtensionProvider/SourceStreamSource.h"

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "FormatCatalog.h"
#include "TirneloExtension/ExtensionProvider/StreamFormats.h"

namespace tirnelo {

namespace {

constexpr int32_t kFallbackFrameRate = 30;

} // namespace

SourceStreamSource::SourceStreamSource(std::string localizedName, std::string streamID,
                                       std::shared_ptr<camera::Device> device)
    : device_(std::move(device)), formats_(catalogStreamFormats())
{
    // Done in the body because *this is handed over here: in the initializer list stream_ comes
    // first by declaration order, before device_ and formats_ hold their values.
    stream_ = camera::Stream::create(std::move(localizedName), std::move(streamID), camera::StreamDirection::source,
                                     camera::StreamClockType::hostTime, *this);
}

camera::PropertyKeySet SourceStreamSource::availableProperties()
{
    return { camera::PropertyKeys::streamActiveFormatIndex, camera::PropertyKeys::streamFrameDuration };
}

std::optional<camera::StreamProperties> SourceStreamSource::streamProperties(const camera::PropertyKeySet &keys,
                                                                             camera::Error *)
{
    camera::StreamProperties answer;
    // Loaded once, so that the index and the duration in one answer describe the same format even
    // if another thread changes it meanwhile.
    const int64_t index = activeFormatIndex_.load();
    if (keys.contains(camera::PropertyKeys::streamActiveFormatIndex))
        answer.setActiveFormatIndex(index);
    if (keys.contains(camera::PropertyKeys::streamFrameDuration)) {
        const std::optional<CameraFormat> format = FormatCatalog::standard().formatAt(index);
        answer.setFrameDuration(
            media::Time::make(1, format ? static_cast<int32_t>(format->frameRate()) : kFallbackFrameRate));
    }
    return answer;
}

bool SourceStreamSource::setStreamProperties(const camera::StreamProperties &properties, camera::Error *)
{
    // A request without a format index, such as one for a frame duration only, is accepted and
    // changes nothing.
    const std::optional<int64_t> requested = properties.activeFormatIndex();
    if (!requested)
        return true;
    const int64_t index = FormatCatalog::standard().resolvedIndex(*requested);
    activeFormatIndex_.store(index);
    if (auto deviceSource = ExtensionDeviceSource::of(*device_))
        deviceSource->selectFormat(index);
    return true;
}

bool SourceStreamSource::authorizedToStartStream(const camera::Client &)
{
    return true;
}

bool SourceStreamSource::startStream(camera::Error *)
{
    if (auto deviceSource = ExtensionDeviceSource::of(*device_))
        deviceSource->startStreaming();
    return true;
}

bool SourceStreamSource::stopStream(camera::Error *)
{
    if (auto deviceSource = ExtensionDeviceSource::of(*device_))
        deviceSource->stopStreaming();
    return true;
}

} // namespace tirnelo
