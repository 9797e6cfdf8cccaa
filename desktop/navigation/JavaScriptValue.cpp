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
    gchar *text = jsc_value_to_string(value);
    std::string result(text ? text : "");
    g_free(text);
    return result;
}

bool isJavaScriptDictionary(JSCValue *value)
{
    return value && jsc_value_is_object(value) && !jsc_value_is_array(value) && !jsc_value_is_function(value);
}

} // namespace halvio
