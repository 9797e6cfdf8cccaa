#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::detail {

// Lets a timer's cancel() guarantee that its handler never starts again and is no longer running
// elsewhere when cancel() returns.
class TimerGate {
public:
    // False once cancelled; otherwise marks the handler as running on the calling thread.
    bool enter();
    void leave();
    // Waits for a handler running on another thread; returns at once when called from the handler.
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool cancelled_ = false;
    std::optional<std::thread::id> runner_;
};

} // namespace platform::detail
