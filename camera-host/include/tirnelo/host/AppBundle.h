// Where Tirnelo finds what it carries: its own directory holds SystemExtensions/,
// which holds the camera extension as <identifier>.systemextension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tirnelo {

// The directory of the running tirnelo program, links resolved: the build
// directory in a build tree, <libdir>/tirnelo/ once installed. Empty when
// the program's own path cannot be read.
std::filesystem::path appBundleDirectory();

// <appBundle>/SystemExtensions.
std::filesystem::path embeddedExtensionsDirectory(const std::filesystem::path &appBundle);

struct EmbeddedExtension {
    std::filesystem::path path;
    std::string identifier;
};

// The first entry of SystemExtensions/ (hidden entries skipped) whose
// extension is exactly ".systemextension", with the identifier its
// manifest.json names; nothing when the directory cannot be listed, holds
// no such entry, or that entry's manifest names no identifier. Read afresh
// on every call.
std::optional<EmbeddedExtension> findEmbeddedExtension(const std::filesystem::path &appBundle);

} // namespace tirnelo
