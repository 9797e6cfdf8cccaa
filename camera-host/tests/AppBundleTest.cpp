// Finding the extension Tirnelo carries in its SystemExtensions directory.
#include "tirnelo/host/AppBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs findEmbeddedExtension against real directories: each test gets a fresh temporary bundle
// directory, fills SystemExtensions/ through write and addBundle, and checks which entry and
// identifier come back. The tests share no files, because TearDown deletes the whole tree. Within
// a test the steps build on each other, so their order matters.
class AppBundleTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tirnelo-bundle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bundle_ = pattern;
    }
    void TearDown() override { fs::remove_all(bundle_); }

    fs::path extensions() const { return tirnelo::embeddedExtensionsDirectory(bundle_); }
    void write(const fs::path &path, const std::string &text) const
    {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the search reads it.
        std::ofstream(path) << text;
    }
    void addBundle(const std::string &name, const std::string &manifest) const
    {
        write(extensions() / name / "manifest.json", manifest);
    }

    fs::path bundle_;
};

TEST_F(AppBundleTest, NoDirectoryOrNoBundleMeansNone)
{
    // Three ways to have no bundle, in turn: SystemExtensions/ missing, then empty, then holding
    // only names with other extensions.
    EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_));
    fs::create_directories(extensions());
    EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_));
    write(extensions() / "README", "not a bundle");
    fs::create_directories(extensions() / "other.bundle");
    EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_));
}

TEST_F(AppBundleTest, StrayEntriesBeforeTheBundleAreSkipped)
{
    write(extensions() / "a-stray-file", "x");
    // The extension of this name is ".txt"; ".systemextension" in the middle does not count.
    write(extensions() / "a.systemextension.txt", "x");
    // Its extension does match, so only the rule about hidden entries keeps it out.
    fs::create_directories(extensions() / ".hidden.systemextension");
    addBundle("b.example.Extension.systemextension", R"({"identifier": "com.example.camera.Extension"})");

    std::optional<tirnelo::EmbeddedExtension> found = tirnelo::findEmbeddedExtension(bundle_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identifier, "com.example.camera.Extension");
    EXPECT_EQ(found->path, extensions() / "b.example.Extension.systemextension");
}

TEST_F(AppBundleTest, TheIdentifierIsReadAfreshFromTheManifest)
{
    addBundle("x.systemextension", R"({"identifier": "first"})");
    EXPECT_EQ(tirnelo::findEmbeddedExtension(bundle_)->identifier, "first");
    // Overwrites the same manifest, so a result remembered from the first call would show up as
    // "first".
    addBundle("x.systemextension", R"({"identifier": "second"})");
    EXPECT_EQ(tirnelo::findEmbeddedExtension(bundle_)->identifier, "second");
}

TEST_F(AppBundleTest, ABundleWithoutAnIdentifierIsNone)
{
    // In turn: an empty file, text that is not JSON, JSON that is not an object, an identifier
    // that is a number, an empty identifier, and none at all.
    for (const std::string manifest : {"", "not json", "[]", R"({"identifier": 7})", R"({"identifier": ""})", "{}"}) {
        fs::remove_all(extensions());
        addBundle("x.systemextension", manifest);
        EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_)) << manifest;
    }
    fs::remove_all(extensions());
    // Well-formed JSON with a usable identifier; 65536 spaces of padding push the file past 64
    // KiB, so its size is the only reason to refuse it.
    addBundle("x.systemextension", R"({"identifier": "x", "padding": ")" + std::string(64 * 1024, ' ') + "\"}");
    EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_)) << "a manifest too large to be one";
    fs::remove_all(extensions());
    fs::create_directories(extensions() / "x.systemextension");
    EXPECT_FALSE(tirnelo::findEmbeddedExtension(bundle_)) << "no manifest";
}

} // namespace
