/*
 * Settles which website the application opens and at which bootstrap address, from a catalog of
 * known sites and the user's and bundle's settings. A configured http address on a loopback host
 * overrides everything for the bootstrap address. Otherwise the stored host is tried, then the
 * configured address's host, each accepted only if the catalog has it, and the product host is the
 * last resort. Hosts are compared in lower case throughout.
 */
#include "halvio/shell/WebsiteSelection.h"

#include "halvio/navigation/Uri.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

namespace {

std::string bootstrapURLOf(const std::string &host)
{
    return "https://" + host + "/desktop-bootstrap.php";
}

bool isLoopbackHost(const std::string &host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

} // namespace

WebsiteCatalog::WebsiteCatalog(std::string productHost, std::string companyHost)
{
    // Lowered before the entries are built, so the host, the title and the bootstrap address all
    // carry the same spelling.
    productHost = lowerAscii(std::move(productHost));
    companyHost = lowerAscii(std::move(companyHost));
    sites_.push_back({productHost, "Halvio (" + productHost + ")", bootstrapURLOf(productHost)});
    sites_.push_back({companyHost, "Corvantis (" + companyHost + ")", bootstrapURLOf(companyHost)});
}

WebsiteCatalog::WebsiteCatalog(std::vector<Site> sites)
    : sites_(std::move(sites))
{
    for (Site &site : sites_)
        site.host = lowerAscii(std::move(site.host));
}

const WebsiteCatalog &WebsiteCatalog::standard()
{
    static const WebsiteCatalog catalog{std::string(platform::build::productWebHost),
                                        std::string(platform::build::companyWebHost)};
    return catalog;
}

// The match is exact, so `host` must already be in lower case. The result points into sites_ and
// lasts no longer than the catalog.
const WebsiteCatalog::Site *WebsiteCatalog::site(const std::string &host) const
{
    for (const Site &site : sites_)
        if (site.host == host)
            return &site;
    return nullptr;
}

std::optional<std::string> configuredBootstrapURL(const WebsiteCatalog &catalog, const WebsiteSettings &settings)
{
    // A missing setting means the catalog's default, but one that does not parse gives nullopt, so
    // callers can tell the two apart.
    if (!settings.webURL)
        return catalog.defaultBootstrapURL();
    if (!parseUri(*settings.webURL))
        return std::nullopt;
    return settings.webURL;
}

std::optional<std::string> localDevelopmentHost(const WebsiteCatalog &catalog, const WebsiteSettings &settings)
{
    const auto configured = configuredBootstrapURL(catalog, settings);
    if (!configured)
        return std::nullopt;
    const UriPtr uri = parseUri(*configured);
    if (!uri || lowerScheme(uri.get()) != "http")
        return std::nullopt;
    const std::string host = lowerHost(uri.get());
    if (!isLoopbackHost(host))
        return std::nullopt;
    return host;
}

bool isLocalDevelopmentBuild(const WebsiteCatalog &catalog, const WebsiteSettings &settings)
{
    return localDevelopmentHost(catalog, settings).has_value();
}

std::string selectedWebsiteHost(const WebsiteCatalog &catalog, const WebsiteSettings &settings)
{
    if (settings.storedHost) {
        const std::string stored = lowerAscii(*settings.storedHost);
        // A stored host the catalog does not have is passed over, and the choice falls to the
        // configured address.
        if (catalog.site(stored))
            return stored;
    }
    if (const auto configured = configuredBootstrapURL(catalog, settings)) {
        const UriPtr uri = parseUri(*configured);
        const std::string host = uri ? lowerHost(uri.get()) : std::string();
        if (catalog.site(host))
            return host;
    }
    return catalog.productHost();
}

std::string selectedBootstrapURL(const WebsiteCatalog &catalog, const WebsiteSettings &settings)
{
    // The dereference relies on localDevelopmentHost() having a value only when
    // configuredBootstrapURL() has one for the same arguments.
    if (isLocalDevelopmentBuild(catalog, settings))
        return *configuredBootstrapURL(catalog, settings);
    if (const WebsiteCatalog::Site *site = catalog.site(selectedWebsiteHost(catalog, settings)))
        return site->bootstrapURL;
    return catalog.defaultBootstrapURL();
}

} // namespace halvio
