// Pictures of the Output web view: its painted contents or an engine snapshot.

#include "halvio/output/WebViewCaptureSource.h"

#include "halvio/output/WeakObject.h"

#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>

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

int scaledHeight(const CaptureRect &region, std::int64_t width)
{
    return std::max(1, static_cast<int>(std::lround(region.height * static_cast<double>(width) / region.width)));
}

} // namespace

std::optional<platform::BgraImage> cropAndScale(cairo_surface_t *surface, const CaptureRect &region,
                                                std::int64_t width)
{
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || region.width <= 0
        || region.height <= 0 || width < 1)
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
    source.width = std::min(source.width, surfaceWidth - source.x);
    source.height = std::min(source.height, surfaceHeight - source.y);
    if (!pixels || source.x < 0 || source.y < 0 || source.width < 1 || source.height < 1)
        return std::nullopt;

    // Cairo's ARGB32 is BGRA in memory on little-endian machines, the
    // layout the encoder takes.
    const std::uint8_t *origin = pixels + static_cast<std::ptrdiff_t>(source.y) * stride + source.x * 4;
    platform::BgraImage picture(static_cast<int>(width), scaledHeight(region, width));
    if (picture.width() == source.width && picture.height() == source.height) {
        for (int row = 0; row < source.height; ++row)
            std::memcpy(picture.data() + row * picture.bytesPerRow(), origin + row * stride,
                        static_cast<std::size_t>(source.width) * 4);
        return picture;
    }
    if (libyuv::ARGBScale(origin, stride, source.width, source.height, picture.data(),
                          static_cast<int>(picture.bytesPerRow()), picture.width(), picture.height(),
                          libyuv::kFilterBox)
        != 0)
        return std::nullopt;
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

void WebViewCaptureSource::renderRegion(const CaptureRect &region, std::int64_t width, RenderCompletion completion)
{
    if (method_ == WebViewRenderMethod::EngineSnapshot)
        takeEngineSnapshot(region, width, std::move(completion));
    else
        drawContents(region, width, std::move(completion));
}

void WebViewCaptureSource::drawContents(const CaptureRect &region, std::int64_t width, RenderCompletion completion)
{
    std::optional<platform::BgraImage> picture;
    if (view_ && gtk_widget_is_drawable(GTK_WIDGET(view_))) {
        const PixelRegion pixels = pixelRegion(region);
        const bool wholePixels = pixels.x == region.x && pixels.y == region.y && pixels.width == region.width
            && pixels.height == region.height;
        if (wholePixels && pixels.width == width && pixels.height == scaledHeight(region, width)) {
            // The usual case, captured at its own size: painted straight into the picture.
            picture.emplace(pixels.width, pixels.height);
            SurfacePtr surface(cairo_image_surface_create_for_data(picture->data(), CAIRO_FORMAT_RGB24, pixels.width,
                                                                   pixels.height,
                                                                   static_cast<int>(picture->bytesPerRow())));
            if (!paint(surface.get(), pixels.x, pixels.y))
                picture.reset();
        } else {
            SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixels.width, pixels.height));
            if (paint(surface.get(), pixels.x, pixels.y))
                picture = cropAndScale(surface.get(),
                                       {region.x - pixels.x, region.y - pixels.y, region.width, region.height}, width);
        }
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

void WebViewCaptureSource::takeEngineSnapshot(const CaptureRect &region, std::int64_t width,
                                              RenderCompletion completion)
{
    struct Request {
        CaptureRect region;
        std::int64_t width;
        RenderCompletion completion;
    };
    if (!view_) {
        mainQueue_.async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    auto *request = new Request{region, width, std::move(completion)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject *view, GAsyncResult *result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request *>(data));
            SurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
            // The snapshot is at the view's scale; regions are in view points.
            request->completion(surface ? cropAndScale(surface.get(), request->region, request->width) : std::nullopt);
        },
        request);
}

} // namespace halvio
