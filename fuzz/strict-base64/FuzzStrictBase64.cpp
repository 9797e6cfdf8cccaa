// Strict base64 on arbitrary text: whatever it accepts is the one canonical
// encoding of what it returns, so encoding the result gives the input back.

#include "platform/encoding/Base64.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto bytes = platform::decodeBase64Strict(text);
    if (!bytes)
        return 0;
    gchar *encoded = g_base64_encode(bytes->data(), bytes->size());
    if (std::strlen(encoded) != size || std::memcmp(encoded, data, size) != 0)
        std::abort();
    g_free(encoded);
    return 0;
}
