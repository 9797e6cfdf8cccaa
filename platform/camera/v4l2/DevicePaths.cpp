/*
 * Turns the settings text into a map from camera name to resolved device path, with a list of the
 * lines that could not be used. readDevicePaths() checks the file's size, then passes the whole
 * text to parseDevicePaths(), where a bad line is reported and the rest still count.
 */
#include "platform/camera/v4l2/DevicePaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace camera::v4l2 {

namespace {

constexpr std::uintmax_t kMaxFileSize = 64 * 1024;

std::string trimmed(const std::string& text)
{
    // The carriage return is dropped too, so lines ending in CR LF parse the same.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string resolved(const std::string& path)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    // A path that does not resolve, such as a device not made yet, is kept as written.
    return error ? path : canonical.string();
}

} // namespace

DevicePaths parseDevicePaths(const std::string& text)
{
    DevicePaths paths;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        // With the last '=' as the divider, "A=B = /dev/video7" names the camera "A=B".
        const auto equals = content.rfind('=');
        const std::string name = equals == std::string::npos ? std::string() : trimmed(content.substr(0, equals));
        const std::string path = equals == std::string::npos ? std::string() : trimmed(content.substr(equals + 1));
        if (name.empty() || path.empty() || path.front() != '/') {
            paths.problems.push_back("line " + std::to_string(number)
                                     + " is not \"camera name = /dev/videoN\": " + content);
            continue;
        }
        // When a name appears twice, the later line wins.
        paths.pathByCamera[name] = resolved(path);
    }
    return paths;
}

std::string defaultDevicePathsFile()
{
    std::string config;
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && home[0] == '/')
        config = home;
    else if (const char* user = std::getenv("HOME"))
        config = std::string(user) + "/.config";
    return config + "/camera-v4l2/devices";
}

DevicePaths readDevicePaths(const std::string& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return {};
    if (size > kMaxFileSize)
        return {{}, {file + " is larger than 64 KiB; not read"}};
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return parseDevicePaths(text.str());
}

} // namespace camera::v4l2
