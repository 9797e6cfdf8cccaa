/*
 * Checks the bundle settings loader against small ini files written into a temporary directory,
 * and the lookup by program name against a file placed beside the test binary. The fixture's
 * helper writes a file and returns its path, so a test can pass the result straight to the loader.
 */
#include "platform/settings/BundleInfo.h"

#include "TemporaryDirectory.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using platform::BundleInfo;

namespace {

class BundleInfoTest : public ::testing::Test {
protected:
    BundleInfoTest()
        : root_(directory_.path())
    {
    }
    fs::path write(const std::string &name, const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(root_ / name, std::ios::binary) << text;
        return root_ / name;
    }

    // Must stay declared before root_, which is initialised from it.
    TemporaryDirectory directory_;
    const fs::path root_;
};

TEST_F(BundleInfoTest, ReadsTheBundleGroup)
{
    // In the file the custom value reads a\sb, and \s is the key file escape for a space, so "a b"
    // is expected. The key under [Other] must not turn up among the entries.
    const BundleInfo info = BundleInfo::load(write("app.bundle.ini", "# comment\n"
                                                                     "[Bundle]\n"
                                                                     "CFBundleDisplayName=Halvio Desktop\n"
                                                                     "CFBundleShortVersionString=1.4\n"
                                                                     "CFBundleVersion=7\n"
                                                                     "HalvioWebURL=http://127.0.0.1:8080/dev/\n"
                                                                     "Custom=a\\sb\n"
                                                                     "[Other]\n"
                                                                     "Elsewhere=1\n"));
    EXPECT_EQ(info.displayName, "Halvio Desktop");
    EXPECT_EQ(info.shortVersion, "1.4");
    EXPECT_EQ(info.buildNumber, "7");
    EXPECT_EQ(info.webURL, "http://127.0.0.1:8080/dev/");
    EXPECT_EQ(info.value("Custom"), "a b");
    EXPECT_EQ(info.value("CFBundleVersion"), "7");
    EXPECT_FALSE(info.value("Elsewhere"));
}

TEST_F(BundleInfoTest, MissingOrUnusableFilesGiveEmptyValues)
{
    // The garbage file fails because a key comes before any group header. The file with only
    // [Other] parses, but its CFBundleVersion must not be taken for the bundle's. The last case
    // has the key with no text, which must read as no address at all.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"missing file", root_ / "absent.ini"},
        {"a directory", root_},
        {"not an ini file", write("garbage.ini", "CFBundleVersion=7\n\x01\x02 no group\n")},
        {"no Bundle group", write("other.ini", "[Other]\nCFBundleVersion=7\n")},
        {"empty web address", write("empty.ini", "[Bundle]\nHalvioWebURL=\n")},
    };
    for (const auto &[name, path] : cases) {
        SCOPED_TRACE(name);
        const BundleInfo info = BundleInfo::load(path);
        EXPECT_EQ(info.displayName, "");
        EXPECT_EQ(info.buildNumber, "");
        EXPECT_FALSE(info.webURL);
        EXPECT_FALSE(info.value("CFBundleVersion"));
    }
}

TEST_F(BundleInfoTest, FindsTheFileBesideTheExecutable)
{
    // Written by halvio_add_bundle_info() beside this test program.
    const BundleInfo info = BundleInfo::forExecutable("platform-settings-tests");
    EXPECT_EQ(info.displayName, "Settings Tests");
    EXPECT_EQ(info.shortVersion, "1.2.3");
    EXPECT_EQ(info.buildNumber, "45");
    EXPECT_FALSE(info.webURL);
    // The escapes for a backslash and a newline come back decoded.
    EXPECT_EQ(info.value("Escaped"), "back\\slash and\nnewline");

    // Neither place has a file of this name, so loading the second path fails and leaves the
    // entries empty.
    EXPECT_TRUE(BundleInfo::forExecutable("no-such-program").entries.empty());
}

} // namespace
