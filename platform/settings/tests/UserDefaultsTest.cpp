/*
 * Tests the settings store through its public methods and by looking at the files it leaves
 * behind. Most tests write through one object and read back through a new one, because the writer
 * would answer from memory and hide a failed save. Others prepare a damaged file, share one file
 * between two objects, or capture the log to count the lines a failure produces. The fixture only
 * names the file; it does not create it.
 */
#include "platform/settings/UserDefaults.h"

#include "platform/log/LogCapture.h"

#include "TemporaryDirectory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type bits, leaving a value that compares directly with 0600 or 0700.
mode_t permissions(const fs::path &path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest()
        : root_(directory_.path())
        , file_(root_ / "defaults.json")
    {
    }
    // Declared first because root_ is made from it and file_ from root_.
    TemporaryDirectory directory_;
    const fs::path root_;
    const fs::path file_;
};

TEST_F(UserDefaultsTest, ValuesRoundTripThroughTheFileAndOtherTypesReadAsAbsent)
{
    // Two directory levels are absent, so the first set() has to create both, each with mode 0700.
    const fs::path file = root_ / "missing" / "domain" / "defaults.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.string("text"));
        defaults.set("text", std::string("Halvio 100% \"quoted\" \u00e9"));
        defaults.set("literal", "app.halvio.example");
        defaults.set("empty", "");
        defaults.set("min", std::numeric_limits<int64_t>::min());
        defaults.set("max", std::numeric_limits<int64_t>::max());
        defaults.set("small", 7);
        defaults.set("yes", true);
        defaults.set("no", false);
        defaults.set("gone", "soon");
        defaults.remove("gone");
        defaults.set("also gone", 1);
        // The cast picks the const char * overload, whose null pointer removes the key that was
        // just set to 1.
        defaults.set("also gone", static_cast<const char *>(nullptr));
        EXPECT_EQ(defaults.integer("small"), 7) << "reads come from memory too";
    }
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(file.parent_path()), 0700u);
    EXPECT_EQ(permissions(file.parent_path().parent_path()), 0700u);

    // A new object with nothing cached, so everything below comes from the file.
    const UserDefaults reread(file);
    EXPECT_EQ(reread.string("text"), "Halvio 100% \"quoted\" \u00e9");
    EXPECT_EQ(reread.string("literal"), "app.halvio.example");
    EXPECT_EQ(reread.string("empty"), "");
    // The extremes show that integers pass through the text without a detour through floating
    // point, which cannot hold the largest one exactly.
    EXPECT_EQ(reread.integer("min"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(reread.integer("max"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(reread.integer("small"), 7);
    EXPECT_EQ(reread.boolean("yes"), true);
    EXPECT_EQ(reread.boolean("no"), false);
    EXPECT_FALSE(reread.string("gone"));
    EXPECT_FALSE(reread.integer("also gone"));

    // Every accessor answers only for its own type.
    EXPECT_FALSE(reread.integer("text"));
    EXPECT_FALSE(reread.boolean("text"));
    EXPECT_FALSE(reread.string("small"));
    EXPECT_FALSE(reread.boolean("small"));
    EXPECT_FALSE(reread.string("yes"));
    EXPECT_FALSE(reread.integer("yes"));
}

TEST_F(UserDefaultsTest, HandWrittenValuesOfOtherJsonTypesReadAsAbsent)
{
    // 18446744073709551615 is 2^64 - 1, valid as an unsigned JSON number but too large for
    // int64_t, so it must read as absent and not as -1. The texts "5" and "true" must not be
    // converted.
    writeFile(file_, R"({"float": 1.5, "huge": 18446744073709551615, "null": null, "list": [1], "object": {},
                         "numeric text": "5", "true text": "true", "negative": -3})");
    const UserDefaults defaults(file_);
    for (const char *key : {"float", "huge", "null", "list", "object", "numeric text", "true text"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(defaults.integer(key));
        EXPECT_FALSE(defaults.boolean(key));
    }
    EXPECT_EQ(defaults.string("numeric text"), "5");
    EXPECT_EQ(defaults.integer("negative"), -3);
}

TEST_F(UserDefaultsTest, ConcurrentWritersKeepEveryKey)
{
    // Threads writing through one object, and through two objects sharing the file (as two
    // processes would): no writer may drop another's keys.
    constexpr int threads = 4;
    // Four threads with 25 keys each make 100 keys. Threads 0 and 2 share the first object and are
    // kept apart by its mutex; 1 and 3 share the second, and between the two objects only the
    // directory lock helps.
    constexpr int keysPerThread = 25;
    UserDefaults first(file_);
    UserDefaults second(file_);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            UserDefaults &defaults = t % 2 ? second : first;
            for (int i = 0; i < keysPerThread; ++i)
                defaults.set("key." + std::to_string(t) + "." + std::to_string(i), int64_t(i));
        });
    }
    for (std::thread &writer : writers)
        writer.join();

    const UserDefaults reread(file_);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < keysPerThread; ++i)
            ASSERT_EQ(reread.integer("key." + std::to_string(t) + "." + std::to_string(i)), i) << t << "." << i;
    }
}

TEST_F(UserDefaultsTest, WriterMergesKeysWrittenElsewhereAndItsOwnKeyWins)
{
    UserDefaults first(file_);
    UserDefaults second(file_);
    // This read fixes what second has cached, which is why it cannot see the keys that first
    // writes next.
    EXPECT_FALSE(second.string("shared")); // loads the file, empty so far
    first.set("shared", "first");
    first.set("first only", true);
    EXPECT_FALSE(second.boolean("first only")) << "nothing changed since second loaded";

    // Rereads the file holding shared="first" and "first only", replaces just the shared key, and
    // caches the merged result.
    second.set("shared", "second");
    EXPECT_EQ(second.boolean("first only"), true) << "a write reloads the file";
    // The cache of first still says shared="first". Writing another key must start from the file,
    // or that old value would come back.
    first.set("another", 1);

    const UserDefaults reread(file_);
    EXPECT_EQ(reread.string("shared"), "second");
    EXPECT_EQ(reread.boolean("first only"), true);
    EXPECT_EQ(reread.integer("another"), 1);
}

TEST_F(UserDefaultsTest, UnusableFileReadsAsEmptyAndIsKeptAsideByTheNextWrite)
{
    // Each case fails at a different check: the truncated text lacks its closing brace, 10000
    // nested arrays exceed the limit of 64, and 2 MiB of text exceeds the 1 MiB limit. The
    // truncated one holds a 3 for the very key that is read below, and it must not be salvaged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", R"({"outputTransform.packed": 3)"},
        {"not an object", "[1, 2]"},
        {"empty", ""},
        {"not utf-8", "{\"a\": \"\xff\xfe\"}"},
        {"deeply nested", R"({"a": )" + std::string(10000, '[') + std::string(10000, ']') + "}"},
        {"too large", R"({"a": ")" + std::string(2 << 20, 'x') + "\"}"},
    };
    for (const auto &[name, contents] : cases) {
        SCOPED_TRACE(name);
        // Removes the file kept by the previous case, which could otherwise pass for this one's.
        fs::remove(root_ / "defaults.json.corrupt");
        writeFile(file_, contents);

        platform::LogCapture log;
        UserDefaults defaults(file_);
        EXPECT_FALSE(defaults.integer("outputTransform.packed"));
        defaults.set("outputTransform.packed", 5);

        EXPECT_EQ(UserDefaults(file_).integer("outputTransform.packed"), 5);
        EXPECT_EQ(readFile(root_ / "defaults.json.corrupt"), contents) << "the unusable file is kept as it was";
        // The first read logs once and the following set() logs once when it moves the file. The
        // reread above finds a valid file and adds nothing.
        EXPECT_EQ(log.records().size(), 2u) << "one line when read, one when set aside";
    }
}

TEST_F(UserDefaultsTest, FailuresAreLoggedAndTheValueIsKeptInMemory)
{
    writeFile(root_ / "not a directory", "");
    // The parent is a regular file, so creating the directory fails. Opening the file gives
    // ENOTDIR, which counts as missing, so the failed save is the only line logged.
    UserDefaults defaults(root_ / "not a directory" / "defaults.json");
    platform::LogCapture log;
    defaults.set("key", "value");
    EXPECT_EQ(defaults.string("key"), "value");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records().front().level, platform::LogLevel::Error);

    UserDefaults valid(file_);
    valid.set("bad\xff", "value");
    // The byte 0xc3 opens a two-byte sequence that never ends. Both calls are refused before any
    // directory or file is touched, each adding one log line to the earlier one, three in all.
    valid.set("key", std::string("bad\xc3"));
    EXPECT_FALSE(valid.string("key"));
    EXPECT_FALSE(fs::exists(file_)) << "text that is not UTF-8 is refused";
    EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(UserDefaultsTest, StandardDomainsLiveUnderTheUserConfigDirectory)
{
    // GLib reads XDG_CONFIG_HOME once per process; no other test here asks for it.
    g_setenv("XDG_CONFIG_HOME", root_.c_str(), TRUE);
    UserDefaults &defaults = UserDefaults::standard("com.example.tests");
    EXPECT_EQ(defaults.path(), root_ / "com.example.tests" / "defaults.json");
    // The same address shows that a domain has one shared instance.
    EXPECT_EQ(&UserDefaults::standard("com.example.tests"), &defaults);
    defaults.set("k", true);
    EXPECT_TRUE(fs::exists(root_ / "com.example.tests" / "defaults.json"));

    // The length 5 keeps the NUL and the x after it; without it the string would be "nul", which
    // is an acceptable domain.
    for (const std::string &domain : std::vector<std::string>{"", ".", "..", "a/b", "../escape", std::string("nul\0x", 5)})
        EXPECT_THROW(UserDefaults::standard(domain), std::invalid_argument) << domain;
}

} // namespace
