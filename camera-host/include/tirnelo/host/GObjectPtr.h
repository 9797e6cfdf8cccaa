// Single ownership of a GObject reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tirnelo {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace tirnelo
