/*
 * Decodes the update manifest from JSON into a struct, or into an error with a description for the
 * log. Only the form is checked here; whether the manifest fits this app is for the caller to
 * judge. Members that are not read below are ignored.
 */
#include "halvio/update/UpdateManifest.h"

#include <platform/json/JSONMembers.h>

namespace halvio {

using nlohmann::json;

std::variant<HalvioDesktopUpdateManifest, ManifestDecodingError> decodeUpdateManifest(std::string_view body)
{
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const json document = json::parse(body, nullptr, false);
    if (document.is_discarded())
        return ManifestDecodingError{"The data isn't valid JSON."};
    if (!document.is_object())
        return ManifestDecodingError{"The data isn't a JSON object."};

    using namespace platform::json_members;
    // The first member that fails ends the decoding, so the order of these reads decides which
    // problem is reported.
    try {
        HalvioDesktopUpdateManifest manifest;
        // A number written with a fraction or exponent still decodes when exact.
        manifest.schemaVersion = requiredInteger(document, "schemaVersion", ExactFloats::accepted);
        manifest.platform = requiredString(document, "platform");
        manifest.architecture = requiredString(document, "architecture");
        manifest.available = requiredBoolean(document, "available");
        manifest.required = requiredBoolean(document, "required");
        manifest.minimumVersion = optionalString(document, "minimumVersion");
        manifest.minimumBuild = optionalString(document, "minimumBuild");
        manifest.downloadPath = optionalString(document, "downloadPath");
        return manifest;
    } catch (const JSONMemberError &failure) {
        return ManifestDecodingError{failure.description};
    }
}

} // namespace halvio
