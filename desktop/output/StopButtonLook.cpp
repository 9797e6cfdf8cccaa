// The Stop button's looks, their transitions and their painting with Cairo.

#include "halvio/output/StopButtonLook.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace halvio {

namespace {

double mix(double from, double to, double progress)
{
    return from + (to - from) * progress;
}

// The radius is capped at half the shorter side so that the corner arcs cannot overlap: 16 on a 40
// x 20 shape becomes 10. Starting a new sub-path keeps Cairo from drawing a line from the previous
// outline, which paintShadow needs when it puts two in one path.
void roundedRectangle(cairo_t *cr, const OutputRect &rect, double radius)
{
    radius = std::min({radius, rect.width / 2, rect.height / 2});
    const double right = rect.x + rect.width;
    const double bottom = rect.y + rect.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - radius, rect.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, rect.x + radius, bottom - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, rect.x + radius, rect.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

OutputRect grown(const OutputRect &rect, double by)
{
    return {rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

// A soft shadow without a blur filter: one-pixel rings around the shape whose
// opacity falls off smoothly to nothing at the radius.
void paintShadow(cairo_t *cr, const OutputRect &frame, const StopButtonLook &look)
{
    const ButtonColor &color = kStopButtonHoverColor;
    const int rings = static_cast<int>(std::ceil(look.shadowRadius));
    cairo_save(cr);
    // With the even-odd rule the area inside both outlines is left empty, so each pass fills only
    // the ring between them and no opacity builds up under the button.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (int ring = 0; ring < rings; ++ring) {
        // Taken at the middle of the ring and squared when painted. A radius of 4 gives 0.875,
        // 0.625, 0.375 and 0.125. A blended radius such as 4.3 is rounded up to 5 rings, and the
        // last falls below zero and is skipped.
        const double falloff = 1.0 - (ring + 0.5) / look.shadowRadius;
        if (falloff <= 0)
            break;
        roundedRectangle(cr, grown(frame, ring + 1), kStopButtonCornerRadius + ring + 1);
        roundedRectangle(cr, grown(frame, ring), kStopButtonCornerRadius + ring);
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, look.shadowOpacity * falloff * falloff);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void paintTitle(cairo_t *cr, const OutputRect &frame)
{
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font = pango_font_description_from_string("Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
    // An absolute size does not vary with the font resolution, so the title keeps its proportion
    // to the button.
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed now.
    pango_font_description_free(font);
    pango_layout_set_text(layout, kStopButtonTitle, -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, frame.midX() - width / 2.0, frame.y + (frame.height - height) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

} // namespace

// Pressed wins over hovered for the colour, while the shadow follows hovering alone. Pressed and
// hovered together give the pressed colour, a shadow of radius 12 and a scale of 0.97 by 0.92.
StopButtonLook stopButtonLook(bool hovered, bool pressed)
{
    StopButtonLook look;
    look.background = pressed ? kStopButtonPressedColor : hovered ? kStopButtonHoverColor : kStopButtonNormalColor;
    look.shadowOpacity = hovered ? 0.75 : 0.22;
    look.shadowRadius = hovered ? 12 : 4;
    look.scaleX = pressed ? 0.97 : 1;
    look.scaleY = pressed ? 0.92 : 1;
    return look;
}

StopButtonLook blendLooks(const StopButtonLook &from, const StopButtonLook &to, double progress)
{
    // Written as a negation so that a progress that is not a number also ends at the target. A
    // finished blend returns the target itself, free of rounding.
    if (!(progress < 1))
        return to;
    progress = std::max(progress, 0.0);
    StopButtonLook look;
    look.background = {mix(from.background.red, to.background.red, progress),
                       mix(from.background.green, to.background.green, progress),
                       mix(from.background.blue, to.background.blue, progress)};
    look.shadowRadius = mix(from.shadowRadius, to.shadowRadius, progress);
    look.shadowOpacity = mix(from.shadowOpacity, to.shadowOpacity, progress);
    look.scaleX = mix(from.scaleX, to.scaleX, progress);
    look.scaleY = mix(from.scaleY, to.scaleY, progress);
    return look;
}

void StopButtonTransition::retarget(const StopButtonLook &target, Time now)
{
    // The look at this moment becomes the start, so a change halfway does not jump. It must be
    // computed first, because lookAt reads the two fields set next.
    from_ = lookAt(now);
    to_ = target;
    startedAt_ = now;
}

StopButtonLook StopButtonTransition::lookAt(Time now) const
{
    const double progress = std::chrono::duration<double>(now - startedAt_)
        / std::chrono::duration<double>(kStopButtonTransition);
    return blendLooks(from_, to_, progress);
}

// Equal looks count as finished at once, since there is nothing to animate between them.
bool StopButtonTransition::isRunning(Time now) const
{
    return now - startedAt_ < kStopButtonTransition && from_ != to_;
}

void paintStopButton(cairo_t *cr, const OutputRect &frame, const StopButtonLook &look)
{
    cairo_save(cr);
    // Pressing shrinks the whole button, shadow and title included, about its centre.
    cairo_translate(cr, frame.midX(), frame.y + frame.height / 2);
    cairo_scale(cr, look.scaleX, look.scaleY);
    // Cairo applies the last transform to points first: the centre moves to the origin, the scale
    // acts there, and the first translate moves it back.
    cairo_translate(cr, -frame.midX(), -(frame.y + frame.height / 2));
    paintShadow(cr, frame, look);
    roundedRectangle(cr, frame, kStopButtonCornerRadius);
    cairo_set_source_rgb(cr, look.background.red, look.background.green, look.background.blue);
    cairo_fill(cr);
    paintTitle(cr, frame);
    cairo_restore(cr);
}

} // namespace halvio
