// The failures of native media capture, with their fixed user-facing texts.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace halvio {

// One of the coordinator's own failures. Its localized description is exactly its text.
class HalvioMediaError {
public:
    enum class Case { permissionDenied, noDevices };

    static constexpr const char *kCameraDenied = "Camera access is denied";
    static constexpr const char *kMicrophoneDenied = "Microphone access is denied";
    static constexpr const char *kAccessRequired = "Camera and microphone access are required";
    static constexpr const char *kNoDevices = "No camera or microphone was found";

    static HalvioMediaError permissionDenied(std::string text) { return {Case::permissionDenied, std::move(text)}; }
    static HalvioMediaError noDevices(std::string text) { return {Case::noDevices, std::move(text)}; }

    Case errorCase() const { return case_; }
    const std::string &localizedDescription() const { return text_; }
    bool operator==(const HalvioMediaError &) const = default;

private:
    HalvioMediaError(Case errorCase, std::string text) : case_(errorCase), text_(std::move(text)) {}

    Case case_;
    std::string text_;
};

// The platform's own failure to open a device or run the pipeline, kept as its description.
struct MediaPlatformError {
    std::string description;
    const std::string &localizedDescription() const { return description; }
    bool operator==(const MediaPlatformError &) const = default;
};

// What start() can fail with.
using MediaCaptureError = std::variant<HalvioMediaError, MediaPlatformError>;

inline const std::string &localizedDescription(const MediaCaptureError &error)
{
    return std::visit([](const auto &each) -> const std::string & { return each.localizedDescription(); }, error);
}

} // namespace halvio
