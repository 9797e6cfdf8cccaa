#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// A value, or the text that says why there is none. Picture work on outside
// input fails often and harmlessly, so failure is a return value, never an
// exception or an exit.
template<typename T>
class ImageResult {
public:
    static ImageResult success(T value) { return ImageResult(std::move(value)); }
    static ImageResult failure(std::string error) { return ImageResult(Error { std::move(error) }); }

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T &value() { return std::get<T>(state_); }
    const T &value() const { return std::get<T>(state_); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // Empty on success.
    const std::string &error() const
    {
        static const std::string none;
        const Error *error = std::get_if<Error>(&state_);
        return error ? error->text : none;
    }

private:
    struct Error {
        std::string text;
    };

    explicit ImageResult(T value) : state_(std::move(value)) {}
    explicit ImageResult(Error error) : state_(std::move(error)) {}

    std::variant<T, Error> state_;
};

// The outcome of an operation that writes into memory the caller owns.
using ImageStatus = ImageResult<std::monostate>;

inline ImageStatus imageSuccess()
{
    return ImageStatus::success({});
}

} // namespace platform
