// Output window sizing and placement: the pure arithmetic behind both windows.

#include "halvio/output/OutputGeometry.h"

#include "halvio/navigation/Uri.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace halvio {

namespace {

constexpr double kDefaultAspectRatio = 16.0 / 9.0;

// The raw value of the first query item named exactly "aspect_ratio", with
// its percent-encoding undone; absent when there is no such item.
std::optional<std::string> aspectRatioItem(const std::string &address)
{
    const UriPtr uri(g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return std::nullopt;
    std::optional<std::string> value;
    if (const char *query = g_uri_get_query(uri.get())) {
        GUriParamsIter iter;
        g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_NONE);
        char *name = nullptr;
        char *text = nullptr;
        // A malformed item (bad escape) ends the walk, as for a parser that stops at it.
        while (g_uri_params_iter_next(&iter, &name, &text, nullptr)) {
            const bool match = name && std::strcmp(name, "aspect_ratio") == 0;
            if (match)
                value = text ? std::string(text) : std::string();
            g_free(name);
            g_free(text);
            if (match)
                break;
        }
    }
    return value;
}

} // namespace

double outputAspectRatio(const std::optional<std::string> &address)
{
    if (!address)
        return kDefaultAspectRatio;
    static constexpr std::pair<const char *, double> kRatios[] = {
        {"16:9", 16.0 / 9.0}, {"4:3", 4.0 / 3.0}, {"1:1", 1.0}, {"3:4", 0.75}, {"9:16", 0.5625},
    };
    const std::optional<std::string> value = aspectRatioItem(*address);
    if (!value)
        return kDefaultAspectRatio;
    for (const auto &[text, ratio] : kRatios)
        if (*value == text)
            return ratio;
    return kDefaultAspectRatio;
}

std::optional<OutputLayout> layoutOutputWindows(const OutputRect &visible, double aspect)
{
    if (!std::isfinite(aspect) || !(aspect > 0))
        return std::nullopt;
    // A page's layout may ask for any ratio; a window a point wide helps nobody.
    aspect = std::clamp(aspect, 1 / kOutputMaximumAspectRatio, kOutputMaximumAspectRatio);

    const double maxWidth = std::min(visible.width, kOutputMaximumWidth);
    const double available = visible.height - kControlsStripHeight;
    const double maxHeight = available >= 1 ? std::min(available, kOutputMaximumHeight) : 1;

    double width;
    double height;
    if (aspect >= 1) {
        width = std::min(maxWidth, maxHeight * aspect);
        height = width / aspect;
    } else {
        height = std::min(maxWidth / aspect, maxHeight);
        width = aspect * height;
    }
    // std::round takes halves away from zero.
    width = std::max(std::round(width), 1.0);
    height = std::max(std::round(height), 1.0);

    const double x = visible.midX() - width / 2;
    OutputLayout layout;
    layout.outputFrame = {x, visible.minY() + kControlsStripHeight, width, height};
    layout.controlsFrame = {x, visible.minY(), width, kControlsStripHeight};
    const double buttonWidth = std::clamp(width - 24, kStopButtonMinimumWidth, kStopButtonMaximumWidth);
    layout.buttonFrame = {(width - buttonWidth) / 2, 24, buttonWidth, kStopButtonHeight};
    return layout;
}

OutputRect flipVertically(const OutputRect &frame, double screenBottom)
{
    return {frame.x, screenBottom - frame.y - frame.height, frame.width, frame.height};
}

WindowPlacement placementOf(const OutputRect &frame)
{
    const auto whole = [](double value) { return static_cast<int>(std::round(value)); };
    return {whole(frame.x), whole(frame.y), std::max(whole(frame.width), 1), std::max(whole(frame.height), 1)};
}

} // namespace halvio
