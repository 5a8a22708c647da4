// Test fixtures: raster images with pixels addressed as the picture is seen
// (y = 0 at the top); the image files come from ImageWriters.h.
#pragma once

#include <TovRip/Rip.h>

#include <cstdint>
#include <vector>

#include "ImageWriters.h"

namespace ImageTest {

// A picture of distinct, varied pixels; with `alpha`, soft transparency.
Picture MakeNoisePicture(int width, int height, bool alpha, uint32_t seed);

RImagePtr MakeImage(R_IMG_ENUM type, int width, int height, int resolution = 0);
// Address of picture pixel (x, y): buffer row height - 1 - y.
uint8_t* PixelAt(_RIMAGE* image, int x, int y);
// Fills a type 1/17/20 image (premultiplying as the type needs) or a type 99
// image (from the alpha) with the picture.
void FillImage(_RIMAGE* image, const Picture& picture);
// Reads a type 20 or 17 image back as premultiplied values in Rgba fields.
Rgba ReadPremultiplied(_RIMAGE* image, int x, int y);
uint8_t Premultiply(uint8_t c, uint8_t a);

}  // namespace ImageTest
