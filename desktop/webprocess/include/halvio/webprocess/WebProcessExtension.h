#pragma once

#include "halvio/webprocess/WebProcessSettings.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace halvio {

// The directory holding halvio-desktop's web process extension: beside the
// program in a build tree (<bin>/../lib/halvio-desktop/web-extensions), else
// <libdir>/halvio-desktop/web-extensions found from <bindir> once installed.
// Absent when neither holds the extension.
std::optional<std::filesystem::path> webProcessExtensionDirectory();

// Every web process `context` starts loads the extension from `directory`
// and hands it `settings`. Without a directory this is logged, and pages see
// only what the context's own settings give them.
void loadWebProcessExtension(WebKitWebContext *context, const std::optional<std::filesystem::path> &directory,
                             const WebProcessSettings &settings);

} // namespace halvio
