#pragma once

#include "platform/image/Plane.h"

namespace halvio {

// The camera's one frame size.
inline constexpr int kCameraFrameWidth = 640;
inline constexpr int kCameraFrameHeight = 480;

// Draws the colour-bar test picture over every pixel of a 640x480 BGRA
// frame: eight bars of 80 pixels in rows 0-359, four of 160 in rows 360-479.
// False, with nothing drawn, for a plane of another size or unusable memory.
bool drawTestPicture(platform::Plane frame);

} // namespace halvio
