/*
 * Locates the running program's directory and picks the system extension shipped beneath it.
 * findEmbeddedExtension lists the SystemExtensions folder, takes the first .systemextension entry
 * by name and has manifestIdentifier read its identifier. A folder that cannot be opened or an
 * unusable manifest gives an empty result.
 */
#include "tirnelo/host/AppBundle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tirnelo {

namespace fs = std::filesystem;

fs::path appBundleDirectory()
{
    std::error_code failure;
    // On Linux this link names the running executable, whatever the working directory.
    fs::path program = fs::read_symlink("/proc/self/exe", failure);
    if (failure)
        return {};
    return program.parent_path();
}

fs::path embeddedExtensionsDirectory(const fs::path &appBundle)
{
    return appBundle / "SystemExtensions";
}

namespace {

// A manifest is a few short fields; anything larger is not one.
constexpr std::uintmax_t kMaxManifestSize = 64 * 1024;

std::optional<std::string> manifestIdentifier(const fs::path &bundle)
{
    std::error_code failure;
    // Checked before parsing, so an oversized file is not loaded; exactly 65536 bytes still
    // passes.
    const std::uintmax_t size = fs::file_size(bundle / "manifest.json", failure);
    if (failure || size > kMaxManifestSize)
        return std::nullopt;
    std::ifstream file(bundle / "manifest.json");
    if (!file)
        return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value, which is_object rejects.
    const nlohmann::json manifest = nlohmann::json::parse(file, nullptr, false);
    if (!manifest.is_object())
        return std::nullopt;
    const auto identifier = manifest.find("identifier");
    // The order matters: the iterator is tested before use, and the type before get, which throws
    // on a mismatch.
    if (identifier == manifest.end() || !identifier->is_string() || identifier->get<std::string>().empty())
        return std::nullopt;
    return identifier->get<std::string>();
}

} // namespace

std::optional<EmbeddedExtension> findEmbeddedExtension(const fs::path &appBundle)
{
    std::error_code failure;
    fs::directory_iterator entries(embeddedExtensionsDirectory(appBundle), failure);
    if (failure)
        return std::nullopt;
    // Listing order is the file system's; name order makes "the first" the
    // same on every machine.
    std::vector<fs::path> names;
    for (const fs::directory_entry &entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() != '.')
            names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    for (const fs::path &path : names) {
        if (path.extension() != ".systemextension")
            continue;
        std::optional<std::string> identifier = manifestIdentifier(path);
        // The first candidate decides: without an identifier the search ends, and later bundles
        // are not tried.
        if (!identifier)
            return std::nullopt;
        return EmbeddedExtension{path, *identifier};
    }
    return std::nullopt;
}

} // namespace tirnelo
