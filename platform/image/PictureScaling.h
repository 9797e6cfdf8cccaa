#pragma once

#include "platform/image/ImageResult.h"
#include "platform/image/Plane.h"

namespace platform {

struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PictureRect &, const PictureRect &) = default;
};

// Where a sourceWidth x sourceHeight picture lands when it is fitted whole
// into targetWidth x targetHeight, aspect ratio kept, centred. The side that
// limits the scale fills the target; the other is rounded to the nearest
// pixel (at least 1) and its bars split evenly, the odd pixel going to the
// bottom or right bar. An empty rectangle when any size is not positive.
PictureRect fittedRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// The part of a BGRA plane that rect covers; rect must lie inside it.
Plane subPlane(Plane plane, PictureRect rect);

// Paints everything of a BGRA plane outside picture opaque black.
void paintBarsAround(Plane destination, PictureRect picture);

// Scales a plane of one-byte samples (luma or one colour) to cover all of
// destination, with libyuv's box filter: averaging when shrinking by half or
// more, bilinear otherwise. A plane of one value keeps that value exactly.
ImageStatus scalePlane(ConstPlane source, Plane destination);

// Both take BGRA planes and scale each colour channel as a plane of its own
// (scalePlane), so a solid colour comes out unchanged but for libyuv's box
// rounding (at most 1 when shrinking by half or more). The result is opaque;
// the source's alpha is not read. They allocate working memory for the
// channel planes on every call.

// Scales source to cover all of destination; width and height are scaled
// independently, so the aspect ratio is not kept.
ImageStatus stretchFill(ConstPlane source, Plane destination);

// Scales source whole into fittedRect of destination and paints the rest
// opaque black: bars above and below or at the sides.
ImageStatus fitWithBars(ConstPlane source, Plane destination);

} // namespace platform
