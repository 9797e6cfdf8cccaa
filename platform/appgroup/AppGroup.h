#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The directory shared by every process of one App Group, so that a writer and a reader agree on it.
// $XDG_RUNTIME_DIR/app-groups/<group> when a runtime directory is set (tmpfs: frequent writes never
// reach the disk), else $XDG_DATA_HOME/app-groups/<group> (default ~/.local/share).
// Absent when the identifier is not a plain reverse-DNS-like name ("group.com.example.camera":
// dot-separated labels of letters, digits, '-' and '_') or no base directory is known.
// The directory is not created.
std::optional<std::filesystem::path> appGroupContainer(std::string_view groupIdentifier);

// Whether the identifier can name a container: it can never climb out of app-groups/.
bool isValidAppGroupIdentifier(std::string_view groupIdentifier);

} // namespace platform
