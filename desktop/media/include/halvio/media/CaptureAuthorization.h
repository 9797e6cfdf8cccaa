// Who may use the camera and the microphone: the rules of asking, and this session's answers.
#pragma once

#include "halvio/media/CaptureDevices.h"
#include "halvio/media/HalvioMediaError.h"

#include <functional>
#include <optional>

namespace halvio {

// A permission system's answers for one media type.
struct CaptureAccess {
    // Whether the user has already refused that media type.
    std::function<bool(CaptureMediaType)> isDenied;
    // Asks for access (prompting only where nothing is decided yet) and returns the answer.
    std::function<bool(CaptureMediaType)> requestAccess;
};

// The access of this program's session.
CaptureAccess hostSessionCaptureAccess();

// Checks both refusals, then asks for video and then audio (both always asked); the failure, if any.
std::optional<HalvioMediaError> checkCaptureAccess(const CaptureAccess &access);

} // namespace halvio
