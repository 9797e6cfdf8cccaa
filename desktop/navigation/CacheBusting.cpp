/*
 * Adds a query item carrying a time in seconds to a URL and detects whether one is present. Both
 * operations parse the URL, split its raw query at '&' and compare item names; the adding one
 * drops earlier such items first, so the result holds exactly one, at the end.
 */
#include "halvio/navigation/CacheBusting.h"

#include "halvio/navigation/Uri.h"

#include <chrono>
#include <vector>

namespace halvio {

namespace {

std::vector<std::string> splitQuery(const char *query)
{
    std::vector<std::string> items;
    // Without this, an empty query would yield one empty item and the rebuilt query would begin
    // with '&'.
    if (!query || !*query)
        return items;
    std::string_view rest(query);
    while (true) {
        const size_t amp = rest.find('&');
        items.emplace_back(rest.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

bool isCacheBustingItem(const std::string &item)
{
    return queryItemName(item) == kCacheBustingItem;
}

} // namespace

int64_t cacheBustingTimestamp()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> withCacheBustingItem(const std::string &url, int64_t seconds)
{
    const UriPtr uri = parseUri(url);
    if (!uri)
        return std::nullopt;

    std::string query;
    for (const std::string &item : splitQuery(g_uri_get_query(uri.get()))) {
        if (isCacheBustingItem(item))
            continue;
        // a=1&b=2 becomes a=1&b=2& here, ready for the new item.
        query += item;
        query += '&';
    }
    query += kCacheBustingItem;
    query += '=';
    query += std::to_string(seconds);
    return rebuildUri(uri.get(), query.c_str());
}

bool hasCacheBustingItem(const std::string &url)
{
    const UriPtr uri = parseUri(url);
    if (!uri)
        return false;
    for (const std::string &item : splitQuery(g_uri_get_query(uri.get())))
        if (isCacheBustingItem(item))
            return true;
    return false;
}

} // namespace halvio
