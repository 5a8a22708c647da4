/*
 * Builds test pictures and raster images and moves pixels between them. A Picture is straight RGBA
 * with y = 0 at the top, while images keep their rows bottom-up, so every pixel access goes
 * through PixelAt, which turns picture y into buffer row height - 1 - y. FillImage premultiplies
 * for the 32-bit types, and ReadPremultiplied hands those stored bytes back in R, G, B, A fields
 * for either byte order.
 */
#include "ImageFixtures.h"

namespace ImageTest {

Picture MakeNoisePicture(int width, int height, bool alpha, uint32_t seed) {
  Picture p{width, height, std::vector<Rgba>(static_cast<size_t>(width) * height)};
  // The seed is scrambled by a multiplicative hash so that neighbouring seeds start far apart;
  // blue comes from the position.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      Rgba& px = p.At(x, y);
      px.r = static_cast<uint8_t>(state >> 24);
      px.g = static_cast<uint8_t>(state >> 16);
      px.b = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
      px.a = alpha ? static_cast<uint8_t>(state >> 8) : 255;
    }
  }
  return p;
}

RImagePtr MakeImage(R_IMG_ENUM type, int width, int height, int resolution) {
  // Creation value 2 gives zero-filled pixels, as RipCreate checks; both resolutions take the same
  // value.
  return RImagePtr(RIPCreateImageEx2(type, width, height, resolution, resolution, 2, nullptr, nullptr, nullptr));
}

uint8_t* PixelAt(_RIMAGE* image, int x, int y) { return RIPGetImageDataPtr(image, x, RIPGetHeight(image) - 1 - y); }

// Rounded product, e.g. 200 at alpha 51 gives (10200 + 127) / 255 = 40.
uint8_t Premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

void FillImage(_RIMAGE* image, const Picture& picture) {
  const R_IMG_ENUM type = RIPGetImageType(image);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& s = picture.At(x, y);
      uint8_t* d = PixelAt(image, x, y);
      switch (type) {
        case R_IMG_BGR_24:
          d[0] = s.b;
          d[1] = s.g;
          d[2] = s.r;
          break;
        case R_IMG_BGRA_32:
          d[0] = Premultiply(s.b, s.a);
          d[1] = Premultiply(s.g, s.a);
          d[2] = Premultiply(s.r, s.a);
          d[3] = s.a;
          break;
        case R_IMG_RGBA_32:
          d[0] = Premultiply(s.r, s.a);
          d[1] = Premultiply(s.g, s.a);
          d[2] = Premultiply(s.b, s.a);
          d[3] = s.a;
          break;
        case R_IMG_ALPHA_8:
          d[0] = s.a;
          break;
      }
    }
  }
}

Rgba ReadPremultiplied(_RIMAGE* image, int x, int y) {
  const uint8_t* p = PixelAt(image, x, y);
  if (RIPGetImageType(image) == R_IMG_RGBA_32) return Rgba{p[0], p[1], p[2], p[3]};
  // Any other type is read in B, G, R, A byte order.
  return Rgba{p[2], p[1], p[0], p[3]};
}

}  // namespace ImageTest
