// Reading the values that page scripts post to the native channels.
#include "halvio/navigation/JavaScriptValue.h"

namespace halvio {

JavaScriptValuePtr javaScriptProperty(JSCValue *object, const char *name)
{
    return JavaScriptValuePtr(jsc_value_object_get_property(object, name));
}

std::optional<std::string> javaScriptText(JSCValue *value)
{
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    // The whole text: a NUL inside it does not end it.
    GBytes *bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return std::string();
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::string result(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return result;
}

bool isJavaScriptDictionary(JSCValue *value)
{
    return value && jsc_value_is_object(value) && !jsc_value_is_array(value) && !jsc_value_is_function(value);
}

} // namespace halvio
