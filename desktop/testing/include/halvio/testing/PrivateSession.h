#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvio::testing {

// A session of the test process's own: fresh XDG config, data, cache and
// runtime directories and a private D-Bus session bus, so that tests of a
// single-instance application can run side by side. Its default web browser
// only notes the addresses it is asked to open, so no test starts the
// machine's. Set up once per process, before GTK starts; torn down at exit.
class PrivateSession {
public:
    // False (with the reason) when there is no display to open windows on.
    static bool start(std::string *whyNot = nullptr);

    static const std::filesystem::path &directory();
    static const std::string &busAddress();
    // The addresses the session's browser was asked to open, in order.
    static std::vector<std::string> openedAddresses();
};

} // namespace halvio::testing
