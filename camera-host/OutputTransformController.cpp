#include "tirnelo/host/OutputTransformController.h"

#include "platform/settings/UserDefaults.h"

namespace tirnelo {

OutputTransformController::OutputTransformController(platform::UserDefaults &defaults, DeviceWriter writeToDevice)
    : defaults_(defaults), writeToDevice_(std::move(writeToDevice))
{
    // Another tool may have stored anything: the low 32 bits, as the camera
    // reads them, and whatever is not a transform is the identity.
    const int64_t stored = defaults_.integer(kPackedKey).value_or(0);
    const FrameTransform transform = FrameTransform::fromPacked(static_cast<int32_t>(static_cast<uint32_t>(stored)));
    mirrored_ = transform.mirroredHorizontally;
    flippedVertically_ = transform.flippedVertically;
    // A stored quarter turn shows as no half turn.
    rotated180_ = transform.rotation == Rotation::rotate180;
}

void OutputTransformController::setMirrored(bool on)
{
    mirrored_ = on;
    persistAndApply();
}

void OutputTransformController::setFlippedVertically(bool on)
{
    flippedVertically_ = on;
    persistAndApply();
}

void OutputTransformController::setRotated180(bool on)
{
    rotated180_ = on;
    persistAndApply();
}

FrameTransform OutputTransformController::transform() const
{
    return FrameTransform{rotated180_ ? Rotation::rotate180 : Rotation::none, mirrored_, flippedVertically_};
}

void OutputTransformController::persistAndApply()
{
    const FrameTransform current = transform();
    defaults_.set(kPackedKey, int64_t{current.packed()});
    applyToDevice(current);
}

void OutputTransformController::applyToDevice(const FrameTransform &transform)
{
    writeToDevice_(transform.packed());
}

} // namespace tirnelo
