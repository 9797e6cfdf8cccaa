#pragma once

#include <filesystem>
#include <string>

namespace halvio::testing {

// A session of the test process's own: fresh XDG config, data, cache and
// runtime directories and a private D-Bus session bus, so that tests of a
// single-instance application can run side by side. Set up once per process,
// before GTK starts; torn down at exit.
class PrivateSession {
public:
    // False (with the reason) when there is no display to open windows on.
    static bool start(std::string *whyNot = nullptr);

    static const std::filesystem::path &directory();
    static const std::string &busAddress();
};

} // namespace halvio::testing
