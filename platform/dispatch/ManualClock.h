#pragma once

#include "platform/dispatch/Clock.h"

#include <atomic>

namespace platform {

// Test time: stands still until the test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Duration start = {});

    Duration now() const override;
    void advance(Duration delta);
    void set(Duration time);

private:
    std::atomic<Duration::rep> now_;
};

} // namespace platform
