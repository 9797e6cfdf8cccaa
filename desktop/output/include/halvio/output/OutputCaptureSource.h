#pragma once

#include "halvio/output/HalvioFrameBridge.h"

#include <platform/image/BgraImage.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace halvio {

// What the Output web view looks like to the capture loop right now.
struct CaptureViewState {
    // Not on screen: the view or its window is hidden, so nothing renders.
    bool hidden = false;
    double width = 0;
    double height = 0;
};

// The picture of one request, or nothing when rendering failed.
using RenderCompletion = std::function<void(std::optional<platform::BgraImage>)>;

// The view the capture loop photographs. Bound to the main thread.
class OutputCaptureSource {
public:
    virtual ~OutputCaptureSource();

    // Nothing while there is no Output web view.
    virtual std::optional<CaptureViewState> viewState() const = 0;
    // Renders `region`, which lies inside the view, scaled to `width` pixels
    // wide (the height follows the region's aspect ratio). Calls completion
    // exactly once, on the main thread, on a later turn of the main loop.
    virtual void renderRegion(const CaptureRect &region, std::int64_t width, RenderCompletion completion) = 0;
};

} // namespace halvio
