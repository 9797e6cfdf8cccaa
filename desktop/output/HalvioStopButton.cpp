// The Stop button widget: pointer tracking, look transitions on the frame clock.

#include "halvio/output/HalvioStopButton.h"

#include "halvio/output/OutputGeometry.h"

namespace halvio {

namespace {

// Draws a push button by hand inside a larger drawing area and tracks the pointer against the
// button's rectangle. The GTK handlers feed the pointer methods, which change isHovered_ and
// isPressed_ and then call updateBackground. That aims the shared transition at the look for the
// new state and keeps a tick callback redrawing until the transition ends, while draw samples it
// at the current frame's time. The widget owns the object through its object data, and the action
// runs from pointerReleased.
constexpr const char *kObjectKey = "halvio-stop-button";
constexpr double kStripGrey = 0.067;

} // namespace

HalvioStopButton *HalvioStopButton::create(std::function<void()> action)
{
    return new HalvioStopButton(std::move(action));
}

HalvioStopButton *HalvioStopButton::fromWidget(GtkWidget *widget)
{
    return widget ? static_cast<HalvioStopButton *>(g_object_get_data(G_OBJECT(widget), kObjectKey)) : nullptr;
}

HalvioStopButton::HalvioStopButton(std::function<void()> action)
    : widget_(gtk_drawing_area_new())
    , action_(std::move(action))
{
    g_object_set_data_full(G_OBJECT(widget_), kObjectKey, this,
                           [](gpointer self) { delete static_cast<HalvioStopButton *>(self); });
    // A drawing area does not receive pointer events unless they are asked for.
    gtk_widget_add_events(widget_, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK
                                       | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_widget_set_hexpand(widget_, true);
    gtk_widget_set_vexpand(widget_, true);
    AtkObject *accessible = gtk_widget_get_accessible(widget_);
    // The button is only painted, so assistive tools learn its name and role from here.
    atk_object_set_name(accessible, kStopButtonTitle);
    atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);

    g_signal_connect(widget_, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer self) -> gboolean {
                         static_cast<HalvioStopButton *>(self)->draw(cr);
                         return true;
                     }),
                     this);
    g_signal_connect(widget_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventMotion *event, gpointer self) -> gboolean {
                         static_cast<HalvioStopButton *>(self)->pointerMoved(event->x, event->y);
                         return false;
                     }),
                     this);
    // The pointer can enter straight onto the button, so entering is checked like a movement.
    g_signal_connect(widget_, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventCrossing *event, gpointer self) -> gboolean {
                         static_cast<HalvioStopButton *>(self)->pointerMoved(event->x, event->y);
                         return false;
                     }),
                     this);
    g_signal_connect(widget_, "leave-notify-event", G_CALLBACK(+[](GtkWidget *, GdkEventCrossing *, gpointer self) -> gboolean {
                         static_cast<HalvioStopButton *>(self)->pointerLeft();
                         return false;
                     }),
                     this);
    g_signal_connect(widget_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventButton *event, gpointer self) -> gboolean {
                         // GTK reports a double click as an extra event on top of the two ordinary
                         // presses; the type check skips that extra one.
                         if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS)
                             return false;
                         static_cast<HalvioStopButton *>(self)->pointerPressed(event->x, event->y);
                         return true;
                     }),
                     this);
    g_signal_connect(widget_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventButton *event, gpointer self) -> gboolean {
                         if (event->button != GDK_BUTTON_PRIMARY)
                             return false;
                         static_cast<HalvioStopButton *>(self)->pointerReleased(event->x, event->y);
                         return true;
                     }),
                     this);
}

HalvioStopButton::~HalvioStopButton() = default;

void HalvioStopButton::setFrame(const OutputRect &frame)
{
    frame_ = frame;
    gtk_widget_queue_draw(widget_);
}

bool HalvioStopButton::contains(double x, double y) const
{
    // The right and bottom edges are outside: with x 100 and width 50, 100 is in and 150 is not.
    // An empty frame contains no point.
    return x >= frame_.x && x < frame_.x + frame_.width && y >= frame_.y && y < frame_.y + frame_.height;
}

void HalvioStopButton::pointerMoved(double x, double y)
{
    // Only crossing the button's edge goes further, so movement within it does not restart the
    // transition.
    if (contains(x, y) == isHovered_)
        return;
    isHovered_ = !isHovered_;
    updateBackground();
}

void HalvioStopButton::pointerLeft()
{
    if (!isHovered_)
        return;
    isHovered_ = false;
    updateBackground();
}

void HalvioStopButton::pointerPressed(double x, double y)
{
    // A press that begins outside leaves isPressed_ false, so dragging onto the button and letting
    // go there does not fire the action.
    if (!contains(x, y))
        return;
    isPressed_ = true;
    updateBackground();
}

void HalvioStopButton::pointerReleased(double x, double y)
{
    if (!isPressed_)
        return;
    // Cleared before the action runs, so the state is settled whatever the action does, and no
    // member is used after it.
    isPressed_ = false;
    updateBackground();
    // Like a push button: the action fires when the press ends on the button.
    if (contains(x, y) && action_)
        action_();
}

StopButtonTransition::Time HalvioStopButton::now() const
{
    // An unrealized widget may have no frame clock. Both sources count microseconds on the
    // monotonic time scale, so times from either can be compared.
    GdkFrameClock *clock = gtk_widget_get_frame_clock(widget_);
    return StopButtonTransition::Time(clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time());
}

StopButtonLook HalvioStopButton::currentLook() const
{
    return transition_.lookAt(now());
}

void HalvioStopButton::updateBackground()
{
    // Comes before the early return below, so the target is right even when no tick callback is
    // added.
    transition_.retarget(stopButtonLook(isHovered_, isPressed_), now());
    gtk_widget_queue_draw(widget_);
    // One tick callback is enough: a running one asks transition_ again on each frame and so
    // follows a new target.
    if (tick_ || !gtk_widget_get_realized(widget_))
        return;
    // Redraw on every frame until the transition has run its course.
    tick_ = gtk_widget_add_tick_callback(
        widget_,
        +[](GtkWidget *widget, GdkFrameClock *clock, gpointer self) -> gboolean {
            auto *button = static_cast<HalvioStopButton *>(self);
            // Queued before the check, so the finished look is drawn too on the last tick.
            gtk_widget_queue_draw(widget);
            if (button->transition_.isRunning(StopButtonTransition::Time(gdk_frame_clock_get_frame_time(clock))))
                return G_SOURCE_CONTINUE;
            // Returning G_SOURCE_REMOVE ends the callback; without this reset, the old id would
            // keep updateBackground from adding another.
            button->tick_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void HalvioStopButton::draw(cairo_t *cr)
{
    // Fills the whole widget first, about 17 of 255 per channel, and the button is painted over
    // it.
    cairo_set_source_rgb(cr, kStripGrey, kStripGrey, kStripGrey);
    cairo_paint(cr);
    paintStopButton(cr, frame_, currentLook());
}

} // namespace halvio
