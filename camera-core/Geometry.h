#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tirnelo {

struct Size {
    int64_t width = 0;
    int64_t height = 0;

    friend bool operator==(const Size &, const Size &) = default;
};

// A pixel coordinate: column x from the left edge, row y from the top, both from 0.
struct Point {
    int64_t x = 0;
    int64_t y = 0;

    friend bool operator==(const Point &, const Point &) = default;
};

namespace detail {

inline size_t hashPair(int64_t first, int64_t second)
{
    size_t seed = std::hash<int64_t>{}(first);
    seed ^= std::hash<int64_t>{}(second) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

} // namespace detail

} // namespace tirnelo

template<>
struct std::hash<tirnelo::Size> {
    size_t operator()(const tirnelo::Size &size) const noexcept
    {
        return tirnelo::detail::hashPair(size.width, size.height);
    }
};

template<>
struct std::hash<tirnelo::Point> {
    size_t operator()(const tirnelo::Point &point) const noexcept
    {
        return tirnelo::detail::hashPair(point.x, point.y);
    }
};
