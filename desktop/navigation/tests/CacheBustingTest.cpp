/*
 * Checks how the cache-busting item is put into and recognised in an address. A table drives the
 * rewriting with a fixed timestamp, so results can be compared as whole strings, and a second test
 * covers detection by name alone.
 */
#include "halvio/navigation/CacheBusting.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

struct CacheBustingCase {
    const char *url;
    const char *expected; // nullptr: the address cannot be split
};

// Makes googletest name a failing case by its address instead of dumping the struct's bytes.
void PrintTo(const CacheBustingCase &c, std::ostream *os)
{
    *os << c.url;
}

class WithCacheBustingItem : public testing::TestWithParam<CacheBustingCase> {};

TEST_P(WithCacheBustingItem, LeavesExactlyOneFreshItemLast)
{
    // The fixed seconds value is the one written out in the expected addresses of the table.
    const auto result = withCacheBustingItem(GetParam().url, 1700000000);
    if (!GetParam().expected)
        EXPECT_FALSE(result);
    else
        EXPECT_EQ(result, GetParam().expected);
}

// The rows cover duplicates, which collapse into one item at the end, and a name spelled
// "halvio%5Fcache", which counts as the same item because %5F decodes to "_". The item goes before
// a fragment, and an empty query gets no stray "&". A space is refused, while characters such as
// "|" become "%7C".
INSTANTIATE_TEST_SUITE_P(
    Addresses, WithCacheBustingItem,
    testing::Values(
        CacheBustingCase{"https://app.example/desktop-bootstrap.php",
                         "https://app.example/desktop-bootstrap.php?halvio_cache=1700000000"},
        CacheBustingCase{"https://app.example/p?a=1&b=2", "https://app.example/p?a=1&b=2&halvio_cache=1700000000"},
        CacheBustingCase{"https://app.example/p?halvio_cache=5&a=1&halvio_cache=6&b",
                         "https://app.example/p?a=1&b&halvio_cache=1700000000"},
        CacheBustingCase{"https://app.example/p?halvio%5Fcache=5", "https://app.example/p?halvio_cache=1700000000"},
        CacheBustingCase{"http://127.0.0.1:8080/dev/index.html?x=%20y#top",
                         "http://127.0.0.1:8080/dev/index.html?x=%20y&halvio_cache=1700000000#top"},
        CacheBustingCase{"https://app.example/p?", "https://app.example/p?halvio_cache=1700000000"},
        // WebKit leaves these unencoded in queries and fragments.
        CacheBustingCase{"https://app.example/p?q={a|b}^\\`#x{y}",
                         "https://app.example/p?q=%7Ba%7Cb%7D%5E%5C%60&halvio_cache=1700000000#x%7By%7D"},
        CacheBustingCase{"https://app.example/p?q=a b", nullptr},
        CacheBustingCase{"not an address", nullptr},
        CacheBustingCase{"https://bad host/", nullptr}));

TEST(HasCacheBustingItem, MatchesTheItemNameOnly)
{
    EXPECT_TRUE(hasCacheBustingItem("https://a.example/p?x=1&halvio_cache=42"));
    // An item counts with or without "=" or a value.
    EXPECT_TRUE(hasCacheBustingItem("https://a.example/p?halvio_cache"));
    EXPECT_TRUE(hasCacheBustingItem("https://a.example/p?halvio_cache="));
    // A longer name, the name used as a value and the name in the fragment must not match;
    // otherwise such a page would pass as already fresh.
    EXPECT_FALSE(hasCacheBustingItem("https://a.example/p?halvio_cachex=1"));
    EXPECT_FALSE(hasCacheBustingItem("https://a.example/p?x=halvio_cache"));
    EXPECT_FALSE(hasCacheBustingItem("https://a.example/p#halvio_cache=1"));
}

} // namespace
} // namespace halvio
