#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

using Task = std::function<void()>;

namespace detail {

// Whether f(owner) alone is a call that returns nothing.
template<typename T, typename F>
constexpr bool isPlainTask()
{
    if constexpr (std::is_invocable_v<F &, T &>)
        return std::is_void_v<std::invoke_result_t<F &, T &>>;
    else
        return false;
}

} // namespace detail

// A callable that holds its owner weakly: f(owner, args...) runs only while the owner is alive, and the
// owner is kept alive for the duration of the call. Once the owner is gone a call does nothing and
// returns a value-initialised result. When f takes the owner alone and returns nothing, the result is a
// Task.
template<typename T, typename F>
auto weakTask(std::weak_ptr<T> owner, F &&f)
{
    auto call = [owner = std::move(owner), f = std::forward<F>(f)](auto &&...args) mutable {
        using Result = decltype(f(std::declval<T &>(), std::forward<decltype(args)>(args)...));
        if (const std::shared_ptr<T> strong = owner.lock())
            return f(*strong, std::forward<decltype(args)>(args)...);
        if constexpr (!std::is_void_v<Result>)
            return Result{};
    };
    if constexpr (detail::isPlainTask<T, std::decay_t<F>>())
        return Task(std::move(call));
    else
        return call;
}

template<typename T, typename F>
auto weakTask(const std::shared_ptr<T> &owner, F &&f)
{
    return weakTask(std::weak_ptr<T>(owner), std::forward<F>(f));
}

} // namespace platform
