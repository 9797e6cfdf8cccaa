/*
 * Turns a property address into the text of a custom key and back, with the parser accepting only
 * text of that shape.
 */
#include "platform/camera/common/PropertyKeys.h"

#include "platform/media/FourCC.h"

#include <cstdio>

namespace camera {

PropertyKey customPropertyKey(uint32_t selector, uint32_t scope, uint32_t element)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", element);
    return "4cc_" + media::fourCCString(selector) + "_" + media::fourCCString(scope) + "_" + digits;
}

// The fixed part takes 14 characters and the element 4 to 10 digits, hence 18 to 24 in all. The
// outputs are written only on success.
bool parseCustomPropertyKey(const PropertyKey& key, uint32_t& selector, uint32_t& scope, uint32_t& element)
{
    // "4cc_" + 4 + "_" + 4 + "_" + at least 4 digits
    if (key.size() < 18 || key.size() > 24 || key.compare(0, 4, "4cc_") != 0 || key[8] != '_' || key[13] != '_')
        return false;
    uint32_t parsedSelector = 0, parsedScope = 0;
    if (!media::parseFourCC(key.substr(4, 4), parsedSelector) || !media::parseFourCC(key.substr(9, 4), parsedScope))
        return false;
    uint64_t value = 0;
    for (size_t i = 14; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(key[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow; 4294967295 passes and
        // 4294967296 does not.
        if (value > UINT32_MAX)
            return false;
    }
    selector = parsedSelector;
    scope = parsedScope;
    element = static_cast<uint32_t>(value);
    return true;
}

} // namespace camera
