#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvio {

// The manifest that "desktop-update.php" answers with.
struct HalvioDesktopUpdateManifest {
    int64_t schemaVersion = 0;
    std::string platform;
    std::string architecture;
    bool available = false;
    bool required = false;
    std::optional<std::string> minimumVersion;
    std::optional<std::string> minimumBuild;
    std::optional<std::string> downloadPath;
};

struct ManifestDecodingError {
    std::string description;
};

// Strict decoding: the body must be one JSON object whose required keys are
// present with the right JSON types; optional keys may be absent or null.
// Unknown keys are ignored.
std::variant<HalvioDesktopUpdateManifest, ManifestDecodingError> decodeUpdateManifest(std::string_view body);

} // namespace halvio
