// An extension bundle on disk: "<identifier>.systemextension/manifest.json"
// naming the identifier, version and executable, with the executable beside
// it. Reading one checks everything a path or an exec could be tricked with.
#pragma once

#include <optional>
#include <string>

namespace camera::service {

struct ExtensionBundle {
    std::string path; // the .systemextension directory
    std::string identifier;
    std::string version;
    std::string executable; // a plain file name inside `path`

    std::string executablePath() const { return path + "/" + executable; }
};

constexpr const char* kBundleSuffix = ".systemextension";

// Reverse-DNS style: letters, digits, '.', '-' and '_', no "..", at most
// 200 characters, not starting with '.'.
bool isValidIdentifier(const std::string& identifier);
bool isPlainFileName(const std::string& name);

std::optional<ExtensionBundle> readExtensionBundle(const std::string& path, std::string& error);

} // namespace camera::service
