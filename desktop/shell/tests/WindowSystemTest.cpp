// Which GDK backends the program allows, from its environment.
#include "halvio/shell/WindowSystem.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

TEST(WindowSystemTest, XComesFirstWhereverDisplayIsSetUnlessTheUserChose)
{
    struct Case {
        const char *gdkBackend;
        const char *display;
        std::optional<std::string> allowed;
    };
    const Case cases[] = {
        // A GNOME or KDE session: Wayland with Xwayland beside it.
        {nullptr, ":0", "x11,*"},
        // Wayland alone, or nothing at all: GDK's own order.
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
        {"", ":0", "x11,*"},
        // The user's choice stands, whatever it is.
        {"wayland", ":0", std::nullopt},
        {"x11", nullptr, std::nullopt},
        {"broadway", ":1", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("GDK_BACKEND=") + (c.gdkBackend ? c.gdkBackend : "(unset)") + " DISPLAY="
                     + (c.display ? c.display : "(unset)"));
        EXPECT_EQ(preferredGdkBackends(c.gdkBackend, c.display), c.allowed);
    }
}

} // namespace
} // namespace halvio
