#pragma once

#include <vector>

#include "platform/camera/extension/StreamFormat.h"

namespace tirnelo {

// The standard catalog as stream formats, in catalog order, so that a format
// index means the same format in both streams and in the catalog.
std::vector<camera::StreamFormat> catalogStreamFormats();

} // namespace tirnelo
