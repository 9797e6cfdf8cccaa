/*
 * Checks which base directory a container lands in, that repeated lookups agree without creating
 * anything, and which identifiers are refused. The lookup reads the process environment, so each
 * test sets the variables it depends on through ScopedEnvironment, which puts the old values back
 * when it goes out of scope. The changes are process-wide, so these tests must not run on parallel
 * threads of one process.
 */
#include "platform/appgroup/AppGroup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : name_(name)
    {
        // The old value is copied before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *name_;
    std::optional<std::string> old_;
};

struct BaseCase {
    const char *runtimeDir;
    const char *dataHome;
    const char *home;
    const char *expected; // nullptr: no container
};

TEST(AppGroupContainerTest, PrefersRuntimeThenDataThenHomeDirectory)
{
    // A null entry unsets the variable. Empty and relative values must fall through to the next
    // choice just as unset ones do.
    const BaseCase cases[] = {
        { "/run/user/7", "/data", "/home/u", "/run/user/7/app-groups/group.a.camera" },
        { nullptr, "/data", "/home/u", "/data/app-groups/group.a.camera" },
        { "", "/data", "/home/u", "/data/app-groups/group.a.camera" },
        { "relative/run", nullptr, "/home/u", "/home/u/.local/share/app-groups/group.a.camera" },
        { nullptr, nullptr, nullptr, nullptr },
    };
    for (const auto &c : cases) {
        // All three are set on every pass, so nothing from the real environment or the previous
        // row leaks into a case.
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        ScopedEnvironment data("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment home("HOME", c.home);
        auto container = platform::appGroupContainer("group.a.camera");
        if (c.expected) {
            ASSERT_TRUE(container.has_value()) << c.expected;
            EXPECT_EQ(container->string(), c.expected);
        } else {
            EXPECT_FALSE(container.has_value());
        }
    }
}

TEST(AppGroupContainerTest, WriterAndReaderGetTheSameDirectoryWithoutCreatingIt)
{
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime");
    auto writer = platform::appGroupContainer("group.com.example.desktop.camera");
    auto reader = platform::appGroupContainer("group.com.example.desktop.camera");
    ASSERT_TRUE(writer && reader);
    EXPECT_EQ(*writer, *reader);
    EXPECT_FALSE(std::filesystem::exists(*writer));
}

TEST(AppGroupContainerTest, RejectsIdentifiersThatAreNotPlainNames)
{
    // With a valid base directory in place, a missing result can only come from the identifier.
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/7");
    const char *rejected[] = {
        "",          "group",       "..",        "group..camera", ".group.camera",  "group.camera.", "group/../../etc",
        "group.a/b", "/etc.passwd", "group.-rf", "group.a b",     "group.ä.camera", "group.a\\b",
    };
    for (const char *identifier : rejected)
        EXPECT_FALSE(platform::appGroupContainer(identifier).has_value()) << identifier;
    // 302 characters in two well-formed labels, so only the 255 limit can refuse it.
    EXPECT_FALSE(platform::appGroupContainer(std::string(300, 'a') + ".b").has_value());
    // The length 9 carries the NUL and the 'b' after it into the view; without it the view would
    // end at the valid "group.a".
    EXPECT_FALSE(platform::appGroupContainer(std::string_view("group.a\0b", 9)).has_value());

    for (const char *identifier : { "group.com.example.camera", "a.b", "Group_1.x-y" })
        EXPECT_TRUE(platform::appGroupContainer(identifier).has_value()) << identifier;
}

} // namespace
