// Seat and device lookups that hold when the compositor offers no seat.
#include "halvio/output/SeatDevices.h"

namespace halvio {

namespace {

GdkSeat *defaultSeat(GdkDisplay *display)
{
    return display ? gdk_display_get_default_seat(display) : nullptr;
}

} // namespace

GdkDevice *seatPointer(GdkDisplay *display)
{
    GdkSeat *seat = defaultSeat(display);
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkDevice *seatKeyboard(GdkDisplay *display)
{
    GdkSeat *seat = defaultSeat(display);
    return seat ? gdk_seat_get_keyboard(seat) : nullptr;
}

void centreOnScreen(GtkWindow *window)
{
    if (seatPointer(gtk_widget_get_display(GTK_WIDGET(window))))
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

} // namespace halvio
