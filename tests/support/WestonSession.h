// A headless Weston compositor of a test's own, with or without Xwayland.
#pragma once

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Weston on its headless backend (software rendering, one output of the
// given size, the desktop shell), its socket in a private runtime directory
// of its own. With Xwayland it also serves an X display, started by Weston
// when the first X client connects, as GNOME and KDE sessions do. The
// compositor, its shell and its X server end with the object. Bound to the
// thread that made it.
class WestonSession {
public:
    struct Options {
        bool xwayland = false;
        int width = 1280;
        int height = 1024;
    };

    // Starts Weston and waits until it takes Wayland connections and, with
    // Xwayland, until it listens for X clients. Throws std::runtime_error
    // when it does not come up.
    explicit WestonSession(Options options);
    ~WestonSession();

    WestonSession(const WestonSession &) = delete;
    WestonSession &operator=(const WestonSession &) = delete;

    // True when Weston (and, if asked, Xwayland) is installed.
    static bool installed(bool xwayland);

    // The compositor's socket, a full path, as WAYLAND_DISPLAY may name it.
    const std::string &waylandDisplay() const { return waylandDisplay_; }
    // The X display with Xwayland (":N"), else nothing.
    const std::optional<std::string> &x11Display() const { return x11Display_; }
    // WAYLAND_DISPLAY, and DISPLAY with Xwayland, for a program of this session.
    std::vector<std::string> environment() const;
    ChildProcess &compositor() { return *weston_; }

    // Saves what the output shows as a PNG file; false, with the reason, when it could not.
    bool screenshot(const std::filesystem::path &png, std::string *whyNot = nullptr);

private:
    std::filesystem::path directory_;
    std::string waylandDisplay_;
    std::optional<std::string> x11Display_;
    std::unique_ptr<ChildProcess> weston_;
    unsigned screenshots_ = 0;
};

} // namespace testsupport
