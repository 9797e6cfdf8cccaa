#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform {

// The keys of a program's bundle settings file, an ini file whose [Bundle] group holds keys such as
// CFBundleDisplayName=Halvio Desktop.
struct BundleInfo {
    std::string displayName;           // CFBundleDisplayName
    std::string shortVersion;          // CFBundleShortVersionString
    std::string buildNumber;           // CFBundleVersion
    std::optional<std::string> webURL; // HalvioWebURL; absent when missing or empty
    std::map<std::string, std::string> entries; // every key of the group

    std::optional<std::string> value(const std::string &key) const;

    // A missing, unreadable or malformed file gives empty values; never throws.
    static BundleInfo load(const std::filesystem::path &file);
    // <directory of the running executable>/<programName>.bundle.ini when present (a build tree),
    // else <datadir>/halvio/<programName>.bundle.ini found from <bindir> (an installation, wherever its prefix).
    static BundleInfo forExecutable(const std::string &programName);
};

} // namespace platform
