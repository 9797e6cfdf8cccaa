#pragma once

#include "halvio/output/OutputCaptureSource.h"

#include <platform/dispatch/Queue.h>

#include <webkit2/webkit2.h>

namespace halvio {

// How a region of the web view becomes a picture.
enum class WebViewRenderMethod {
    // Paints the view's current contents with gtk_widget_draw: what the
    // screen shows, without a round trip to the web process.
    DrawContents,
    // Asks the web process for a snapshot of the visible region
    // (webkit_web_view_get_snapshot) and crops it.
    EngineSnapshot,
};

// Renders regions of the Output web view for the capture loop. The view is
// borrowed: set while the Output window exists, cleared (also by itself) when
// the widget goes. Bound to the main thread.
class WebViewCaptureSource final : public OutputCaptureSource {
public:
    explicit WebViewCaptureSource(platform::Queue &mainQueue,
                                  WebViewRenderMethod method = WebViewRenderMethod::DrawContents);
    ~WebViewCaptureSource() override;
    WebViewCaptureSource(const WebViewCaptureSource &) = delete;
    WebViewCaptureSource &operator=(const WebViewCaptureSource &) = delete;

    void setWebView(WebKitWebView *view);
    WebKitWebView *webView() const { return view_; }

    std::optional<CaptureViewState> viewState() const override;
    void renderRegion(const CaptureRect &region, RenderCompletion completion) override;

private:
    void drawContents(const CaptureRect &region, RenderCompletion completion);
    // Paints the view's contents with its point (x, y) at the surface's origin.
    bool paint(cairo_surface_t *surface, int x, int y) const;
    void takeEngineSnapshot(const CaptureRect &region, RenderCompletion completion);

    platform::Queue &mainQueue_;
    const WebViewRenderMethod method_;
    WebKitWebView *view_ = nullptr;
};

// The whole pixels `region` covers on a surface, as a BGRA picture of
// their own size. Nothing when the surface is not a readable image, or the
// region is empty or has no pixels on it.
std::optional<platform::BgraImage> cropRegion(cairo_surface_t *surface, const CaptureRect &region);

} // namespace halvio
