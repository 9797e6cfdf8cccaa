// The media coordinator's status record and its JSON form.
#include "halvio/media/HalvioMediaStatus.h"

#include "MediaJSONReading.h"

namespace halvio {

using nlohmann::json;

// Writes the status as a flat JSON object and reads it back under the same member names, so a name
// changed in one direction must change in the other.
json encodeMediaStatus(const HalvioMediaStatus &status)
{
    json value = {
        {"cameraAvailable", status.cameraAvailable},
        {"microphoneAvailable", status.microphoneAvailable},
        {"videoFramesSent", status.videoFramesSent},
        {"audioFramesSent", status.audioFramesSent},
    };
    // Without an error the key is left out rather than written as null.
    if (status.lastError)
        value["lastError"] = *status.lastError;
    return value;
}

std::variant<HalvioMediaStatus, MediaDecodingError> decodeMediaStatus(const json &value)
{
    using namespace platform::json_members;
    try {
        const json &object = requiredObject(value);
        HalvioMediaStatus status;
        status.cameraAvailable = requiredBoolean(object, "cameraAvailable");
        status.microphoneAvailable = requiredBoolean(object, "microphoneAvailable");
        status.videoFramesSent = requiredUnsigned(object, "videoFramesSent");
        status.audioFramesSent = requiredUnsigned(object, "audioFramesSent");
        // The one member read as optional, matching the encoder, which may omit it.
        status.lastError = optionalString(object, "lastError");
        return status;
    } catch (JSONMemberError &failure) {
        // Members are read in order, so the first one that throws decides the error returned.
        return mediaDecodingError(std::move(failure));
    }
}

} // namespace halvio
