/*
 * Decides whether a navigation goes ahead or is replaced by the same URL with a cache-busting
 * item. Replacement is limited to main-view http and https requests that are neither form
 * submissions nor POSTs, whose body a reload by address would lose.
 */
#include "halvio/navigation/NavigationDecision.h"

#include "halvio/navigation/CacheBusting.h"
#include "halvio/navigation/Uri.h"

namespace halvio {

NavigationDecision decideNavigation(const NavigationRequest &request, int64_t now)
{
    const NavigationDecision allow;
    if (!request.inMainView || request.formSubmission)
        return allow;
    if (lowerAscii(request.method) == "post")
        return allow;
    if (!request.url)
        return allow;

    const UriPtr uri = parseUri(*request.url);
    if (!uri)
        return allow;
    const std::string scheme = lowerScheme(uri.get());
    if (scheme != "http" && scheme != "https")
        return allow;
    if (hasCacheBustingItem(*request.url))
        return allow;

    // No cache-busting item is present, so appending equals replacing.
    return NavigationDecision{withCacheBustingItem(*request.url, now)};
}

} // namespace halvio
