// "Open Login Items & Extensions": the place where camera extensions are
// approved is the camera-extensions window; where it cannot be started, the
// desktop's privacy settings are opened instead, if there are any.
#pragma once

#include <filesystem>

namespace tirnelo {

// The desktop entry of the approval window.
const char *extensionsViewDesktopId();

// Starts the approval window: its desktop entry when installed, else the
// camera-extensions program beside Tirnelo or on the PATH. False when none
// could be started.
bool openExtensionsView(const std::filesystem::path &appBundle);
// gnome-control-center's privacy panel; false when there is none.
bool openPrivacySettings();
// The first, else the second; the second's failure is not reported.
void openLoginItemsAndExtensions(const std::filesystem::path &appBundle);

} // namespace tirnelo
