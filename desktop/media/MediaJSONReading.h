// Strict reading of JSON members for the media records: a failure becomes MediaDecodingError.
#pragma once

#include "halvio/media/MediaDecodingError.h"

#include <platform/json/JSONMembers.h>

namespace halvio {

inline MediaDecodingError mediaDecodingError(platform::json_members::JSONMemberError failure)
{
    using Kind = platform::json_members::JSONMemberError::Kind;
    return MediaDecodingError{failure.kind == Kind::keyNotFound ? MediaDecodingError::Kind::keyNotFound
                                                                : MediaDecodingError::Kind::typeMismatch,
                              std::move(failure.description)};
}

} // namespace halvio
