#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

using Task = std::function<void()>;

// A task that holds its owner weakly: f(owner) runs only while the owner is alive, and the owner is
// kept alive for the duration of the call.
template<typename T, typename F>
Task weakTask(std::weak_ptr<T> owner, F &&f)
{
    static_assert(std::is_invocable_v<std::decay_t<F> &, T &>, "weakTask needs a callable taking T&");
    return [owner = std::move(owner), f = std::forward<F>(f)]() mutable {
        if (const std::shared_ptr<T> strong = owner.lock())
            f(*strong);
    };
}

template<typename T, typename F>
Task weakTask(const std::shared_ptr<T> &owner, F &&f)
{
    return weakTask(std::weak_ptr<T>(owner), std::forward<F>(f));
}

} // namespace platform
