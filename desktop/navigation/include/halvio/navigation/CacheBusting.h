#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvio {

// Name of the query item that makes every main-page request bypass caches.
inline constexpr std::string_view kCacheBustingItem = "halvio_cache";

// Whole seconds since 1970-01-01 UTC, the value the cache-busting item carries.
int64_t cacheBustingTimestamp();

// Returns `url` with every existing cache-busting item removed and one fresh
// item carrying `seconds` appended after the remaining query items, whose order
// and encoding are kept. Absent when `url` cannot be split into components.
std::optional<std::string> withCacheBustingItem(const std::string &url, int64_t seconds);

// True when the query of `url` has a cache-busting item, whatever its value.
bool hasCacheBustingItem(const std::string &url);

} // namespace halvio
