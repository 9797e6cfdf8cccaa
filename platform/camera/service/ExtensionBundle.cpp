/*
 * Reads a bundle directory into an ExtensionBundle, or returns none with the reason in `error`.
 * The checks go from the directory's name to the manifest's fields to the executable, and a name
 * from the manifest is checked before a path is built from it.
 */
#include "platform/camera/service/ExtensionBundle.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace camera::service {

namespace fs = std::filesystem;

bool isValidIdentifier(const std::string& identifier)
{
    // With '/' refused below as well, an identifier can serve as one path component and cannot
    // lead to a parent directory.
    if (identifier.empty() || identifier.size() > 200 || identifier.front() == '.'
        || identifier.find("..") != std::string::npos)
        return false;
    for (char c : identifier) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool isPlainFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (char c : name) {
        // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
        // negative and be refused as control characters.
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

std::optional<ExtensionBundle> readExtensionBundle(const std::string& path, std::string& error)
{
    std::error_code failure;
    fs::path directory = fs::absolute(fs::path(path), failure).lexically_normal();
    // A path ending in '/' has an empty last component; its parent is the bundle directory itself.
    if (directory.has_filename() == false)
        directory = directory.parent_path();
    if (failure || !fs::is_directory(directory, failure)) {
        error = "no extension directory at " + path;
        return std::nullopt;
    }
    std::string name = directory.filename().string();
    std::string suffix = kBundleSuffix;
    // The suffix has 16 characters, so a name needs at least 17: the bare suffix has no
    // identifier.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        error = directory.string() + " is not named <identifier>" + suffix;
        return std::nullopt;
    }

    std::ifstream file(directory / "manifest.json");
    if (!file) {
        error = "no manifest.json in " + directory.string();
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.size() > 64 * 1024) {
        error = "manifest.json is too large";
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value instead of a throw.
    auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        error = "manifest.json is not a JSON object";
        return std::nullopt;
    }
    // An absent key and a value that is not a string both come back as none, so the checks below
    // treat them alike.
    auto field = [&manifest](const char* key) -> std::optional<std::string> {
        auto found = manifest.find(key);
        if (found == manifest.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    ExtensionBundle bundle;
    bundle.path = directory.string();
    auto identifier = field("identifier");
    auto version = field("version");
    auto executable = field("executable");
    if (!identifier || !isValidIdentifier(*identifier)) {
        error = "manifest.json has no valid \"identifier\"";
        return std::nullopt;
    }
    if (!version || version->empty() || version->size() > 64) {
        error = "manifest.json has no valid \"version\"";
        return std::nullopt;
    }
    if (!executable || !isPlainFileName(*executable)) {
        error = "manifest.json \"executable\" must be a plain file name inside the extension directory";
        return std::nullopt;
    }
    // The identifier "a.b" is accepted only from "a.b.systemextension", the name it is installed
    // under too.
    if (name != *identifier + suffix) {
        error = "directory " + name + " does not match identifier " + *identifier;
        return std::nullopt;
    }
    bundle.identifier = *identifier;
    bundle.version = *version;
    bundle.executable = *executable;

    // lstat() does not follow a symbolic link, so a link is refused even if it leads to an
    // executable file.
    struct stat info{};
    if (lstat(bundle.executablePath().c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || access(bundle.executablePath().c_str(), X_OK) != 0) {
        error = "executable " + bundle.executable + " is not a regular executable file in " + bundle.path;
        return std::nullopt;
    }
    return bundle;
}

} // namespace camera::service
