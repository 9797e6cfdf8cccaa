#pragma once

#include <glib-object.h>

namespace halvio {

// Points `field` at `object` (or nothing) so that GLib clears it when the
// object is finalised; whatever it pointed at before is let go.
template<typename T>
void trackWeakly(T *&field, T *object)
{
    if (field)
        g_object_remove_weak_pointer(G_OBJECT(field), reinterpret_cast<gpointer *>(&field));
    field = object;
    if (field)
        g_object_add_weak_pointer(G_OBJECT(field), reinterpret_cast<gpointer *>(&field));
}

} // namespace halvio
