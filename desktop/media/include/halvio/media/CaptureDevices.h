// The machine's cameras and microphones as GStreamer's device providers list them, and the default of each kind.
#pragma once

#include "halvio/media/GstObjectPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace halvio {

enum class CaptureMediaType { video, audio };

// One capture device. Discovery may run on any thread.
struct CaptureDevice {
    std::string name;     // the display name the platform reports
    std::string uniqueID; // the platform's persistent identifier (PipeWire: the node name)
    GstObjectPtr<GstDevice> device;
};

// Every "Video/Source" or "Audio/Source" device, in the order they are listed: PipeWire's alone where a
// PipeWire daemon answers (the other providers would list its devices again), else every provider's.
std::vector<CaptureDevice> captureDevices(CaptureMediaType type);

// The device PipeWire names as its default of that kind where PipeWire runs and names one the monitor
// lists; else the first device listed; none when there is no device of that kind.
std::optional<CaptureDevice> defaultCaptureDevice(CaptureMediaType type);

} // namespace halvio
