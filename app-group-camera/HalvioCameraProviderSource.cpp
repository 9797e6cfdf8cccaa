/*
 * Builds the camera's device and stream, each on top of the source that answers for it, and joins
 * them. The constructor looks up the frame file's path once and hands it to the stream source,
 * which is made even when there is no path. The stream is attached to its source before the device
 * gets it, so the source already knows where to send frames.
 */
#include "app-group-camera/HalvioCameraProviderSource.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app-group-camera/FrameFile.h"
#include "platform/appgroup/AppGroup.h"
#include "platform/settings/BuildSettings.h"

namespace halvio {

namespace {

std::string randomUUID()
{
    // GLib hands over text the caller must free, so it is copied first.
    gchar *text = g_uuid_string_random();
    std::string uuid(text);
    g_free(text);
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return uuid;
}

std::optional<std::filesystem::path> frameFileLocation()
{
    auto container = platform::appGroupContainer("group." + platform::build::suite(".desktop.camera"));
    if (!container)
        return std::nullopt;
    return *container / kFrameFileName;
}

} // namespace

HalvioCameraProviderSource::HalvioCameraProviderSource()
    : deviceSource_(std::make_unique<HalvioCameraDeviceSource>()),
      streamSource_(std::make_shared<HalvioCameraStreamSource>(frameFileLocation()))
{
    device_ = camera::Device::create("Halvio Camera", randomUUID(), std::nullopt, *deviceSource_);
    stream_ = camera::Stream::create("Halvio Camera Stream", randomUUID(), camera::StreamDirection::source,
                                     camera::StreamClockType::hostTime, *streamSource_);
    streamSource_->attach(stream_);
    // Nothing is reported anywhere: without its stream the camera simply sends nothing.
    device_->addStream(stream_, nullptr);
}

} // namespace halvio
