// Pictures of the Output web view: its painted contents or an engine snapshot.

#include "halvio/output/WebViewCaptureSource.h"

#include "halvio/frames/CapturedPicture.h"
#include "halvio/output/WeakObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace halvio {

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The region in whole device pixels: outward to include every partly covered pixel.
struct PixelRegion {
    int x;
    int y;
    int width;
    int height;
};

PixelRegion pixelRegion(const CaptureRect &region)
{
    const int left = static_cast<int>(std::floor(region.x));
    const int top = static_cast<int>(std::floor(region.y));
    const int right = static_cast<int>(std::ceil(region.x + region.width));
    const int bottom = static_cast<int>(std::ceil(region.y + region.height));
    return {left, top, right - left, bottom - top};
}

// Painting a region larger than any view would be is refused rather than tried.
bool isWithinLimits(const PixelRegion &pixels)
{
    return pixels.width >= 1 && pixels.height >= 1 && pixels.width <= kCapturedPictureMaximumSide
        && pixels.height <= kCapturedPictureMaximumSide;
}

} // namespace

std::optional<platform::BgraImage> cropRegion(cairo_surface_t *surface, const CaptureRect &region)
{
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || !(region.width > 0)
        || !(region.height > 0))
        return std::nullopt;
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return std::nullopt;
    const int surfaceWidth = cairo_image_surface_get_width(surface);
    const int surfaceHeight = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint8_t *pixels = cairo_image_surface_get_data(surface);
    PixelRegion source = pixelRegion(region);
    if (!pixels || source.x < 0 || source.y < 0 || source.x >= surfaceWidth || source.y >= surfaceHeight)
        return std::nullopt;
    source.width = std::min(source.width, surfaceWidth - source.x);
    source.height = std::min(source.height, surfaceHeight - source.y);
    if (!isWithinLimits(source))
        return std::nullopt;

    // Cairo's ARGB32 is BGRA in memory on little-endian machines, the
    // layout the rest of the capture takes.
    const std::uint8_t *origin = pixels + static_cast<std::ptrdiff_t>(source.y) * stride + source.x * 4;
    platform::BgraImage picture(source.width, source.height);
    for (int row = 0; row < source.height; ++row)
        std::memcpy(picture.data() + row * picture.bytesPerRow(), origin + static_cast<std::ptrdiff_t>(row) * stride,
                    static_cast<std::size_t>(source.width) * 4);
    return picture;
}

WebViewCaptureSource::WebViewCaptureSource(platform::Queue &mainQueue, WebViewRenderMethod method)
    : mainQueue_(mainQueue)
    , method_(method)
{
}

WebViewCaptureSource::~WebViewCaptureSource()
{
    setWebView(nullptr);
}

void WebViewCaptureSource::setWebView(WebKitWebView *view)
{
    trackWeakly(view_, view);
}

std::optional<CaptureViewState> WebViewCaptureSource::viewState() const
{
    if (!view_)
        return std::nullopt;
    GtkWidget *widget = GTK_WIDGET(view_);
    // A view whose window is hidden is not drawn, so it counts as hidden.
    return CaptureViewState{!gtk_widget_is_drawable(widget), static_cast<double>(gtk_widget_get_allocated_width(widget)),
                            static_cast<double>(gtk_widget_get_allocated_height(widget))};
}

void WebViewCaptureSource::renderRegion(const CaptureRect &region, RenderCompletion completion)
{
    if (method_ == WebViewRenderMethod::EngineSnapshot)
        takeEngineSnapshot(region, std::move(completion));
    else
        drawContents(region, std::move(completion));
}

void WebViewCaptureSource::drawContents(const CaptureRect &region, RenderCompletion completion)
{
    std::optional<platform::BgraImage> picture;
    const PixelRegion pixels = pixelRegion(region);
    if (view_ && gtk_widget_is_drawable(GTK_WIDGET(view_)) && isWithinLimits(pixels)) {
        // Painted straight into the picture; scaling is left to the delivery paths.
        picture.emplace(pixels.width, pixels.height);
        SurfacePtr surface(cairo_image_surface_create_for_data(picture->data(), CAIRO_FORMAT_RGB24, pixels.width,
                                                               pixels.height, static_cast<int>(picture->bytesPerRow())));
        if (!paint(surface.get(), pixels.x, pixels.y))
            picture.reset();
    }
    // The contract is a completion on a later turn, as the engine's snapshot gives.
    auto result = std::make_shared<std::optional<platform::BgraImage>>(std::move(picture));
    mainQueue_.async([completion = std::move(completion), result] { completion(std::move(*result)); });
}

bool WebViewCaptureSource::paint(cairo_surface_t *surface, int x, int y) const
{
    cairo_t *cr = cairo_create(surface);
    cairo_translate(cr, -x, -y);
    gtk_widget_draw(GTK_WIDGET(view_), cr);
    const bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return painted;
}

void WebViewCaptureSource::takeEngineSnapshot(const CaptureRect &region, RenderCompletion completion)
{
    struct Request {
        CaptureRect region;
        RenderCompletion completion;
    };
    if (!view_) {
        mainQueue_.async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    auto *request = new Request{region, std::move(completion)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject *view, GAsyncResult *result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request *>(data));
            SurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
            // The snapshot is at the view's scale; regions are in view points. Called from GLib: a
            // picture that cannot be had is a failed one.
            std::optional<platform::BgraImage> picture;
            try {
                if (surface)
                    picture = cropRegion(surface.get(), request->region);
            } catch (const std::bad_alloc &) {
                picture.reset();
            }
            request->completion(std::move(picture));
        },
        request);
}

} // namespace halvio
