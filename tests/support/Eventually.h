#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls `condition` until it holds or `timeout` has passed; its last answer.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

} // namespace testsupport
