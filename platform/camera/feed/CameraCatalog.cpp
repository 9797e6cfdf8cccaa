/*
 * Walks the service's objects from the system object to its devices and on to their streams, and
 * flattens them into one list of source streams. For each one, readActiveFormat() picks a record
 * from the stream's format list and sourceFormat() turns it into what readers are offered. A
 * failure costs only the level it occurs at: a stream keeps its entry without a format, while a
 * device that cannot be read contributes no entries.
 */
#include "platform/camera/feed/CameraCatalog.h"

#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/client/HardwareObjects.h"

namespace camera::feed {

using namespace camera::hardware;

namespace {

// A format list longer than this is not one the service sends.
constexpr uint32_t kMaxFormats = 256;

// Reads a property of fixed size. An answer of any other length becomes badPropertySize, so
// callers that check the status never use a half-filled value.
template <typename T>
Status readValue(ObjectID object, uint32_t selector, T& value)
{
    uint32_t used = 0;
    Status status = objectGetPropertyData(object, {selector}, sizeof value, used, &value);
    return status == Status::noError && used != sizeof value ? Status::badPropertySize : status;
}

std::optional<SourceFormat> readActiveFormat(ObjectID stream)
{
    uint32_t size = 0;
    if (objectGetPropertyDataSize(stream, {kPropertyFormats}, size) != Status::noError)
        return std::nullopt;
    // The division rounds down, so an answer smaller than one record gives an empty list and no
    // format.
    std::vector<FormatDescriptionRecord> formats(std::min(size / sizeof(FormatDescriptionRecord), size_t{kMaxFormats}));
    uint32_t used = 0;
    if (formats.empty()
        || objectGetPropertyData(stream, {kPropertyFormats},
                                 static_cast<uint32_t>(formats.size() * sizeof(FormatDescriptionRecord)), used,
                                 formats.data())
            != Status::noError)
        return std::nullopt;
    // The list may have shrunk since its size was asked, so the index below is checked against the
    // records that really arrived.
    formats.resize(used / sizeof(FormatDescriptionRecord));

    // A stream that keeps no active format index runs its first format.
    int32_t active = 0;
    Status status = getInt32(stream, {kPropertyActiveFormatIndex}, active);
    if (status == Status::unknownProperty)
        active = 0;
    else if (status != Status::noError || active < 0 || static_cast<size_t>(active) >= formats.size())
        return std::nullopt;
    TimeRecord frameDuration;
    // An unreadable duration does not cost the stream its format.
    if (readValue(stream, kPropertyFrameDuration, frameDuration) != Status::noError)
        frameDuration = {};
    return sourceFormat(formats[static_cast<size_t>(active)], frameDuration);
}

} // namespace

Status readCameraSources(std::vector<CameraSource>& sources)
{
    sources.clear();
    std::vector<ObjectID> devices;
    if (Status status = getObjectList(kSystemObject, {kPropertyDevices}, devices); status != Status::noError)
        return status;
    for (ObjectID device : devices) {
        std::string uid;
        std::string name;
        std::vector<ObjectID> streams;
        // All three reads come before the first push_back, so a device that fails here leaves no
        // partial entries.
        if (getText(device, {kPropertyUID}, uid) != Status::noError
            || getText(device, {kPropertyName}, name) != Status::noError
            || getObjectList(device, {kPropertyStreams}, streams) != Status::noError)
            continue;
        // Counts source streams only: with directions 1, 0, 0 the second and third streams get
        // indexes 0 and 1.
        size_t sourceIndex = 0;
        for (ObjectID stream : streams) {
            uint32_t direction = 1;
            if (readValue(stream, kPropertyDirection, direction) != Status::noError || direction != 0)
                continue;
            sources.push_back({device, stream, uid, name, sourceIndex++, readActiveFormat(stream)});
        }
    }
    return Status::noError;
}

std::string cameraListFailure(Status status)
{
    return "Cannot read the camera list: "
        + (status == Status::notRunning ? HardwareConnection::shared()->connectionFailure()
                                        : std::string(statusText(status)));
}

} // namespace camera::feed
