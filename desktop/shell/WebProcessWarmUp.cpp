#include "halvio/shell/WebProcessWarmUp.h"

namespace halvio {

WebProcessWarmUp::WebProcessWarmUp(WebKitWebContext *context, WebKitUserContentManager *contentManager,
                                   WebKitSettings *settings)
    : view_(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                           "user-content-manager", contentManager, "settings",
                                                           settings, nullptr))))
{
    webkit_web_view_load_uri(view_, "about:blank");
}

WebProcessWarmUp::~WebProcessWarmUp()
{
    // The process stays: the main view and its popups live in it.
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
}

} // namespace halvio
