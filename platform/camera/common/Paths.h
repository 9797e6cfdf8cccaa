// Where the camera service lives on disk.
//
// Runtime directory: $HALVIO_CAMERA_RUNTIME_DIR when set, otherwise
// $XDG_RUNTIME_DIR/halvio-camera. It holds the socket and the instance lock
// and must be a directory of ours that nobody else may enter (0700).
// State directory (installed extensions and their records):
// $HALVIO_CAMERA_STATE_DIR, else <runtime override>/state when the runtime
// directory is overridden, else $XDG_STATE_HOME/halvio-camera, else
// ~/.local/state/halvio-camera.
#pragma once

#include <optional>
#include <string>

namespace camera {

std::optional<std::string> runtimeDirectory(std::string* error = nullptr);
std::optional<std::string> stateDirectory(std::string* error = nullptr);
std::string socketPath(const std::string& runtimeDirectory);
std::string lockPath(const std::string& runtimeDirectory);
// The service socket of this user, or empty with a reason.
std::string serviceSocketPath(std::string* error = nullptr);

// Creates the directory (and parents) with mode 0700 if missing, then checks
// that it is a real directory owned by us with no access for others.
bool ensurePrivateDirectory(const std::string& path, std::string* error = nullptr);

} // namespace camera
