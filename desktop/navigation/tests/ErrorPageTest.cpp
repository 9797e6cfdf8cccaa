/*
 * Checks the HTML escaping and the built-in error page that relies on it, by comparing escaped
 * strings and searching the finished page for required and forbidden fragments.
 */
#include "halvio/navigation/ErrorPage.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

TEST(EscapeHTML, ReplacesAmpersandFirstThenAngleBrackets)
{
    EXPECT_EQ(escapeHTML("NSURLErrorDomain (-1009)"), "NSURLErrorDomain (-1009)");
    EXPECT_EQ(escapeHTML("a&b<c>d"), "a&amp;b&lt;c&gt;d");
    // Text that already looks escaped is escaped again, so the reader sees "&lt;" literally.
    EXPECT_EQ(escapeHTML("&lt;"), "&amp;lt;");
    // Quotes stay as they are, so the result suits element text but not attribute values.
    EXPECT_EQ(escapeHTML("\"quoted\" 'text'"), "\"quoted\" 'text'");
}

TEST(ConnectionErrorPage, CarriesItsTextsAndTheDetailAsText)
{
    // The page inserts its argument verbatim, so the caller escapes first, as here.
    const std::string page = connectionErrorPage(escapeHTML("<script>alert(1)</script>"));
    for (const char *text : {
             "<html lang=\"en\">", "<meta charset=\"utf-8\">",
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
             "<p class=\"eyebrow\">HALVIO DESKTOP</p>", "<h1>Halvio couldn't connect</h1>",
             "We couldn't reach the sign-in page. Check your connection, then try again.",
             "We'll keep checking automatically while this window is open.", "<summary>Connection details</summary>",
             "Try again now", "window.webkit.messageHandlers.halvioRetry.postMessage('retry')",
             "<code>&lt;script&gt;alert(1)&lt;/script&gt;</code>"})
        EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    // The disclosure starts collapsed.
    EXPECT_EQ(page.find("<details open"), std::string::npos);
}

} // namespace
} // namespace halvio
