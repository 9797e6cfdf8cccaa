/*
 * Maps a group identifier to a directory path using only the identifier and the environment, so
 * processes with the same environment get the same path. The identifier is checked before it is
 * joined to the first usable base directory. Nothing here touches the file system.
 */
#include "platform/appgroup/AppGroup.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr std::size_t maximumIdentifierLength = 255;

// Explicit ASCII ranges keep the answer independent of the locale and refuse each byte of a
// multibyte UTF-8 character.
bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// XDG base directories must be absolute; a relative or empty value is treated as unset.
std::optional<std::filesystem::path> absoluteEnvironmentPath(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> baseDirectory()
{
    if (auto runtime = absoluteEnvironmentPath("XDG_RUNTIME_DIR"))
        return runtime;
    if (auto data = absoluteEnvironmentPath("XDG_DATA_HOME"))
        return data;
    if (auto home = absoluteEnvironmentPath("HOME"))
        return *home / ".local" / "share";
    return std::nullopt;
}

} // namespace

bool isValidAppGroupIdentifier(std::string_view groupIdentifier)
{
    if (groupIdentifier.empty() || groupIdentifier.size() > maximumIdentifierLength)
        return false;
    // Counts labels already closed by a dot; the last one is added at the end. "a.b" finishes with
    // labels 1 and passes as 1 + 1 = 2, while "group" finishes with 0 and is refused.
    std::size_t labels = 0;
    std::size_t labelLength = 0;
    for (char c : groupIdentifier) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            ++labels;
            labelLength = 0;
        } else if (isLabelCharacter(c)) {
            // A leading '-' would read as an option to any tool handed the path.
            if (labelLength == 0 && c == '-')
                return false;
            ++labelLength;
        } else {
            return false;
        }
    }
    // Catches a trailing dot, which leaves the last label empty.
    if (labelLength == 0)
        return false;
    return labels + 1 >= 2;
}

std::optional<std::filesystem::path> appGroupContainer(std::string_view groupIdentifier)
{
    if (!isValidAppGroupIdentifier(groupIdentifier))
        return std::nullopt;
    auto base = baseDirectory();
    if (!base)
        return std::nullopt;
    // Joining an absolute path would replace the base altogether; the check above rules that out
    // by refusing '/'.
    return *base / "app-groups" / std::filesystem::path(groupIdentifier);
}

} // namespace platform
