// Camera and microphone permission.
#include "halvio/media/CaptureAuthorization.h"

namespace halvio {

CaptureAccess hostSessionCaptureAccess()
{
    // A program in the user's own session has no camera or microphone permission system to ask: nothing
    // is ever refused, and access is granted at once. (Inside a sandbox the portal would decide; this
    // program does not run in one.)
    return CaptureAccess{
        [](CaptureMediaType) { return false; },
        [](CaptureMediaType) { return true; },
    };
}

std::optional<HalvioMediaError> checkCaptureAccess(const CaptureAccess &access)
{
    if (access.isDenied(CaptureMediaType::video))
        return HalvioMediaError::permissionDenied(HalvioMediaError::kCameraDenied);
    if (access.isDenied(CaptureMediaType::audio))
        return HalvioMediaError::permissionDenied(HalvioMediaError::kMicrophoneDenied);
    const bool video = access.requestAccess(CaptureMediaType::video);
    const bool audio = access.requestAccess(CaptureMediaType::audio);
    if (!video || !audio)
        return HalvioMediaError::permissionDenied(HalvioMediaError::kAccessRequired);
    return std::nullopt;
}

} // namespace halvio
