// The slot for a test harness's overrides; empty in the shipped programs.
#include "platform/settings/TestOverrides.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<TestOverridesSource> installedSource{nullptr};

} // namespace

void installTestOverrides(TestOverridesSource source)
{
    installedSource.store(source);
}

TestOverrides testOverrides()
{
    const TestOverridesSource source = installedSource.load();
    return source ? source() : TestOverrides{};
}

} // namespace platform
