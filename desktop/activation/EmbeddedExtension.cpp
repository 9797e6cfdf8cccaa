// Where HalvioDesktop finds the camera extension it carries.
#include "halvio/activation/EmbeddedExtension.h"

#include <array>
#include <system_error>

namespace halvio {

std::filesystem::path embeddedExtensionBundle(const std::filesystem::path &programDirectory,
                                              const std::string &identifier)
{
    // Both relative paths come from the build's own layout and its install directories (CMakeLists.txt).
    const std::array<std::filesystem::path, 2> places{
        programDirectory / HALVIO_EXTENSIONS_BESIDE_BUILT_PROGRAM,
        programDirectory / HALVIO_EXTENSIONS_BESIDE_INSTALLED_PROGRAM,
    };
    const std::string bundleName = identifier + ".systemextension";
    // The build layout is tried first and wins if both exist. A bundle counts only if it holds a
    // regular manifest.json; lookup errors count as absent.
    for (const auto &place : places) {
        const auto bundle = (place / bundleName).lexically_normal();
        std::error_code error;
        if (std::filesystem::is_regular_file(bundle / "manifest.json", error))
            return bundle;
    }
    // With no match the installed location is returned anyway, so a result does not prove that the
    // bundle exists.
    return (places.back() / bundleName).lexically_normal();
}

std::filesystem::path embeddedExtensionBundle(const std::string &identifier)
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the empty directory leaves both places relative, and they
    // resolve against the current working directory.
    return embeddedExtensionBundle(error ? std::filesystem::path() : executable.parent_path(), identifier);
}

} // namespace halvio
