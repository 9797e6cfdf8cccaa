/*
 * Turns an activation state's kind into the text and symbol name to show, through two parallel
 * switches that need a case for each kind.
 */
#include "ActivationStatus.h"

namespace tirnelo {

std::string ActivationStatus::message() const
{
    switch (kind_) {
    case Kind::notInstalled:
        return "Not installed";
    case Kind::activating:
        return "Activating\u2026";
    case Kind::needsApproval:
        // Extensions are approved in the camera service's own window.
        return "Waiting for approval in Camera Extensions";
    case Kind::active:
        return "Active";
    case Kind::failed:
        // The reason is appended unchanged, so an empty one leaves just the prefix.
        return "Failed: " + failureReason_;
    case Kind::serviceUnavailable:
        return "Camera service not running";
    }
    return {};
}

// The views point at string literals, so they stay valid after the object is gone.
std::string_view ActivationStatus::systemImage() const
{
    switch (kind_) {
    case Kind::notInstalled:
        return "camera.badge.ellipsis";
    case Kind::activating:
        return "arrow.triangle.2.circlepath";
    case Kind::needsApproval:
        return "exclamationmark.triangle";
    case Kind::active:
        return "checkmark.circle.fill";
    case Kind::failed:
        return "xmark.octagon.fill";
    case Kind::serviceUnavailable:
        return "video.slash";
    }
    return {};
}

} // namespace tirnelo
