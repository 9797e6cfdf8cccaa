#pragma once

#include "platform/image/Plane.h"

namespace tirnelo {

// The standby picture's eight horizontal bands: row `row` of a picture
// `height` rows high belongs to band row * 8 / height.
inline constexpr int kStandbyBandCount = 8;

// Draws the standby bands into a BGRA plane. Every byte of every row is
// written, padding included, with the band's pixel repeated from the start
// of the row; the plane's width is not consulted. A plane without memory is
// left alone.
void drawStandbyBgra(platform::Plane plane);

// Draws the standby picture into the two planes of an NV12 picture: each
// luma row, padding included, set to its band's grey; every chroma byte set
// to 128 (no colour). A plane without memory is left alone.
void drawStandbyNv12(platform::Plane luma, platform::Plane chroma);

} // namespace tirnelo
