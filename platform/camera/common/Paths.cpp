/*
 * Works out the service's directories from environment variables and checks that a directory is
 * private to the user. Each lookup tries its variables in a fixed order, takes the first one set,
 * and fills in the optional error text when there is none. serviceSocketPath() builds on
 * runtimeDirectory() and turns its failure into an empty path. The lookups do not touch the disk;
 * ensurePrivateDirectory() does.
 */
#include "platform/camera/common/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace camera {

namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset, so the lookup goes on to the next one.
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

std::optional<std::string> runtimeDirectory(std::string* error)
{
    if (auto overridden = environment("HALVIO_CAMERA_RUNTIME_DIR"))
        return overridden;
    if (auto runtime = environment("XDG_RUNTIME_DIR"))
        return *runtime + "/halvio-camera";
    setError(error, "neither HALVIO_CAMERA_RUNTIME_DIR nor XDG_RUNTIME_DIR is set");
    return std::nullopt;
}

std::optional<std::string> stateDirectory(std::string* error)
{
    if (auto state = environment("HALVIO_CAMERA_STATE_DIR"))
        return state;
    if (auto overridden = environment("HALVIO_CAMERA_RUNTIME_DIR"))
        return *overridden + "/state";
    if (auto state = environment("XDG_STATE_HOME"))
        return *state + "/halvio-camera";
    if (auto home = environment("HOME"))
        return *home + "/.local/state/halvio-camera";
    setError(error, "no state directory: set XDG_STATE_HOME or HOME");
    return std::nullopt;
}

std::string socketPath(const std::string& runtimeDirectory)
{
    return runtimeDirectory + "/service.sock";
}

std::string lockPath(const std::string& runtimeDirectory)
{
    return runtimeDirectory + "/service.lock";
}

std::string serviceSocketPath(std::string* error)
{
    auto directory = runtimeDirectory(error);
    return directory ? socketPath(*directory) : std::string();
}

bool ensurePrivateDirectory(const std::string& path, std::string* error)
{
    // A parent that could not be made shows up as a mkdir failure below.
    std::error_code ignored;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat info{};
    // lstat does not follow a symbolic link, so a link in place of the directory is refused even
    // if it points to one.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        setError(error, path + " is not a directory");
        return false;
    }
    if (info.st_uid != geteuid()) {
        setError(error, path + " belongs to another user");
        return false;
    }
    // One group or other bit is enough to refuse: 0750 & 077 is 050, while 0700 & 077 is 0. The
    // mode of an existing directory is not changed.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", info.st_mode & 0777);
        setError(error, path + " is open to other users (mode " + mode + "); it must be 0700");
        return false;
    }
    return true;
}

} // namespace camera
