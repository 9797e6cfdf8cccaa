#pragma once

#include <optional>
#include <string>

namespace halvio {

struct UpdateEndpoint {
    std::string url;             // "…/desktop-update.php?platform=…&architecture=…"
    std::string downloadsPrefix; // decoded path a safe download must begin with, e.g. "/downloads/"
};

// The update endpoint beside the bootstrap page, asking for `platform` and
// `architecture`. Absent when the bootstrap address cannot be split or rebuilt.
std::optional<UpdateEndpoint> updateEndpointFor(const std::string &bootstrapURL, const std::string &platform,
                                                const std::string &architecture);

// Resolves `downloadPath` against the endpoint address and returns the
// absolute address only when it is safe to hand to a browser: https, the
// endpoint's own host, and a path under the downloads prefix.
std::optional<std::string> safeDownloadURL(const UpdateEndpoint &endpoint, const std::string &downloadPath);

} // namespace halvio
