#include "UserAgentOverride.h"

#include <memory>

namespace halvio {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The navigator properties whose engine answer comes from the settings' user
// agent, which cannot be the exact string.
constexpr const char *kNavigatorProperties[] = {"userAgent", "appVersion"};

} // namespace

UserAgentOverride::UserAgentOverride(std::string userAgent)
    : userAgent_(std::move(userAgent))
{
}

void UserAgentOverride::attach(WebKitWebExtension *extension)
{
    g_signal_connect(extension, "page-created",
                     G_CALLBACK(+[](WebKitWebExtension *, WebKitWebPage *page, gpointer self) {
                         static_cast<UserAgentOverride *>(self)->pageCreated(page);
                     }),
                     this);
    // Page scripts run in the default world; it is cleared for every frame
    // and every new document before their first script.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(+[](WebKitScriptWorld *world, WebKitWebPage *, WebKitFrame *frame, gpointer self) {
                         static_cast<const UserAgentOverride *>(self)->overrideNavigator(frame, world);
                     }),
                     this);
}

void UserAgentOverride::pageCreated(WebKitWebPage *page)
{
    g_signal_connect(page, "send-request",
                     G_CALLBACK(+[](WebKitWebPage *, WebKitURIRequest *request, WebKitURIResponse *,
                                    gpointer self) -> gboolean {
                         static_cast<const UserAgentOverride *>(self)->replaceHeader(request);
                         return false;
                     }),
                     this);
}

void UserAgentOverride::replaceHeader(WebKitURIRequest *request) const
{
    // Requests for data:, blob: and similar addresses carry no headers.
    if (SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request))
        soup_message_headers_replace(headers, "User-Agent", userAgent_.c_str());
}

void UserAgentOverride::overrideNavigator(WebKitFrame *frame, WebKitScriptWorld *world) const
{
    const ObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    const ObjectPtr<JSCValue> navigator(jsc_context_get_value(context.get(), "Navigator"));
    if (!jsc_value_is_object(navigator.get()))
        return;
    const ObjectPtr<JSCValue> prototype(jsc_value_object_get_property(navigator.get(), "prototype"));
    if (!jsc_value_is_object(prototype.get()))
        return;
    // Replacing the accessors on the prototype leaves the properties where
    // the engine has them, so every way of reading them agrees.
    for (const char *property : kNavigatorProperties) {
        jsc_value_object_define_property_accessor(
            prototype.get(), property,
            JSCValuePropertyFlags(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE), G_TYPE_STRING,
            G_CALLBACK(+[](gpointer self) -> char * {
                return g_strdup(static_cast<const UserAgentOverride *>(self)->userAgent_.c_str());
            }),
            nullptr, const_cast<UserAgentOverride *>(this), nullptr);
    }
}

} // namespace halvio
