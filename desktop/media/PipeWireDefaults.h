// PipeWire's default camera and microphone, as the session manager records them.
#pragma once

#include <optional>
#include <string>

namespace halvio {

struct PipeWireDefaults {
    std::optional<std::string> videoSource; // node name of "default.video.source"
    std::optional<std::string> audioSource; // node name of "default.audio.source"
};

// Reads the "default" metadata of the PipeWire daemon this session reaches. Nothing when no daemon
// answers within a short wait. Blocks its caller; any thread.
std::optional<PipeWireDefaults> readPipeWireDefaults();

} // namespace halvio
