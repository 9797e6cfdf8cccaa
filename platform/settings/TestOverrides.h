// Overrides that only test programs install, to point the desktop application at local servers of their own.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A certificate to trust for the site hosts and the OBS server's port. The shipped programs install no
// source of these, so nothing outside them (their environment included) can change either.
struct TestOverrides {
    std::string trustedCertificateFile; // a PEM file; empty: the system's certificate store only
    std::uint16_t obsPort = 0;          // 0: the standard port
};

using TestOverridesSource = TestOverrides (*)();

// Installed by a test harness before anything asks; asked afresh each time, so a test may change its answer.
void installTestOverrides(TestOverridesSource source);
// What the installed source says now; all defaults when none is installed. Safe from any thread once
// installed.
TestOverrides testOverrides();

} // namespace platform
