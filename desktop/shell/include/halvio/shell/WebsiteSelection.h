#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvio {

inline constexpr const char *websiteSelectionDefaultsKey = "HalvioDesktop.selectedWebsiteHost";

// The two web sites the application can show, product site first.
class WebsiteCatalog {
public:
    struct Site {
        std::string host; // lower-case DNS name
        std::string menuTitle;
        std::string bootstrapURL;
    };

    // The product site and the company site on their https bootstrap pages.
    WebsiteCatalog(std::string productHost, std::string companyHost);
    // Sites with bootstrap pages of their own, product site first (tests
    // serve them from local ports).
    explicit WebsiteCatalog(std::vector<Site> sites);

    // The sites of this build's settings.
    static const WebsiteCatalog &standard();

    const std::vector<Site> &sites() const { return sites_; }
    const std::string &productHost() const { return sites_.front().host; }
    const std::string &defaultBootstrapURL() const { return sites_.front().bootstrapURL; }
    // One of the sites, by lower-case host.
    const Site *site(const std::string &host) const;

private:
    std::vector<Site> sites_;
};

// What the site choice reads: the bundle's "HalvioWebURL" entry and the
// stored user choice. Both are read afresh every time a choice is made.
struct WebsiteSettings {
    std::optional<std::string> webURL;
    std::optional<std::string> storedHost;
};

// The configured bootstrap address: the bundle setting when present (absent
// when it does not parse), otherwise the product site's page.
std::optional<std::string> configuredBootstrapURL(const WebsiteCatalog &catalog, const WebsiteSettings &settings);

// A plain-http configured address on a loopback host: a developer's own server.
bool isLocalDevelopmentBuild(const WebsiteCatalog &catalog, const WebsiteSettings &settings);

// The lower-case host of the site to show: the stored choice when it names a
// site, else the configured host when it names one, else the product site.
std::string selectedWebsiteHost(const WebsiteCatalog &catalog, const WebsiteSettings &settings);

// The address the main view starts from.
std::string selectedBootstrapURL(const WebsiteCatalog &catalog, const WebsiteSettings &settings);

// The lower-case host of the configured address when this is a local
// development build; pages there get camera and microphone without asking.
std::optional<std::string> localDevelopmentHost(const WebsiteCatalog &catalog, const WebsiteSettings &settings);

} // namespace halvio
