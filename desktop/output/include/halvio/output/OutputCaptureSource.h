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

// The pixels of one request, or nothing when rendering failed.
using RenderCompletion = std::function<void(std::optional<platform::BgraImage>)>;

// The view the capture loop photographs. Bound to the main thread.
class OutputCaptureSource {
public:
    virtual ~OutputCaptureSource();

    // Nothing while there is no Output web view.
    virtual std::optional<CaptureViewState> viewState() const = 0;
    // Renders `region`, which lies inside the view, at the view's own
    // resolution: the whole pixels it covers, unscaled (the capture scales
    // them later, off the main thread). Calls completion exactly once, on the
    // main thread, on a later turn of the main loop. May throw when the
    // picture cannot be had (memory); the completion is then never called.
    virtual void renderRegion(const CaptureRect &region, RenderCompletion completion) = 0;
};

} // namespace halvio
