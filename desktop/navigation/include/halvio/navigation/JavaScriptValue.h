// Owning and reading the values that page scripts post to the native channels.

#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>

namespace halvio {

struct JavaScriptValueUnref {
    void operator()(JSCValue *value) const { g_object_unref(value); }
};
using JavaScriptValuePtr = std::unique_ptr<JSCValue, JavaScriptValueUnref>;

// The named property of an object; an undefined value when it has none.
JavaScriptValuePtr javaScriptProperty(JSCValue *object, const char *name);

// The whole text of a string value, NULs included; nothing for no value or any other kind of value.
std::optional<std::string> javaScriptText(JSCValue *value);

// A dictionary from text to any value: an object that is not an array or a function.
bool isJavaScriptDictionary(JSCValue *value);

} // namespace halvio
