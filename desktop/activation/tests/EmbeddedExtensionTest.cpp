// Where the program finds the camera extension it carries, in a build tree and in an installation.
#include "halvio/activation/EmbeddedExtension.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(EmbeddedExtensionTest, FoundBesideTheProgramInEitherLayout)
{
    constexpr const char *identifier = "com.example.camera";
    const std::string bundle = std::string(identifier) + ".systemextension";
    const fs::path installed = fs::path(HALVIO_EXTENSIONS_BESIDE_INSTALLED_PROGRAM) / bundle;
    struct Case {
        const char *name;
        std::optional<fs::path> manifestAt; // relative to bin/
        fs::path expected;                   // relative to bin/
    };
    const Case cases[] = {
        {"build tree", fs::path("../extensions") / bundle, fs::path("../extensions") / bundle},
        {"installation", installed, installed},
        // The build tree's directory is there in every case, but counts only with its manifest.
        {"neither: where an installation keeps it", std::nullopt, installed},
    };
    for (const Case &c : cases) {
        char pattern[] = "/tmp/halvio-embedded-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path root = pattern;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "extensions" / bundle); // present, but only counts with its manifest
        if (c.manifestAt) {
            fs::create_directories(root / "bin" / *c.manifestAt);
            std::ofstream(root / "bin" / *c.manifestAt / "manifest.json") << "{}";
        }
        EXPECT_EQ(halvio::embeddedExtensionBundle(root / "bin", identifier), (root / "bin" / c.expected).lexically_normal())
            << c.name;
        fs::remove_all(root);
    }
}

} // namespace
