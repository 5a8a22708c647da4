// Image files written by the format libraries themselves, for the image
// tests and the fuzz seeds: pictures with pixels addressed as they are seen
// (y = 0 at the top), and one writer per format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ImageTest {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Straight-colour picture, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  Rgba& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// libpng writer over raw rows in the file's own format.
struct PngFile {
  int width = 0;
  int height = 0;
  int colorType = 6;  // PNG_COLOR_TYPE_RGBA
  int bitDepth = 8;
  bool interlace = false;
  std::vector<uint8_t> palette;  // r, g, b triples
  std::vector<uint8_t> transparency;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> exif;  // an eXIf chunk's data (no "Exif\0\0" header) when not empty
  double gamma = 0;           // a gAMA chunk when not 0
};
PngFile MakePngFile(int width, int height, int colorType, int bitDepth, bool interlace = false);
std::vector<uint8_t> WritePngWithLibpng(const PngFile& file);
PngFile RgbaPngFile(const Picture& picture);
// libpng's own reading of a PNG into straight RGBA; width 0 on failure.
Picture ReadPngWithLibpng(const std::vector<uint8_t>& png);

enum class JpegKind { kColour, kGrey, kProgressive, kInvertedCmyk };
// kInvertedCmyk stores the picture as CMYK the way Adobe writes it (255 = no
// ink), with the Adobe marker libjpeg adds for CMYK.
// `exif`, when given, goes into an APP1 segment as it is (with its header).
std::vector<uint8_t> WriteJpeg(const Picture& picture, JpegKind kind, const std::vector<uint8_t>& exif = {});
// A JPEG written a row at a time, without chroma subsampling unless asked:
// `fillRow(y, row)` gives row y's samples (grey, RGB or CMYK by
// `components`) just before they are compressed.
struct JpegSettings {
  int width = 0;
  int height = 0;
  int components = 3;  // 1, 3 or 4
  int quality = 100;
  bool progressive = false;
  bool subsampled = false;  // libjpeg's default 4:2:0 chroma
  int restartRows = 0;
  std::vector<uint8_t> exif;  // an APP1 segment's data when not empty
};
std::vector<uint8_t> WriteJpegRows(const JpegSettings& settings, const std::function<void(int, uint8_t*)>& fillRow);
std::vector<uint8_t> WriteWebpLossless(const Picture& picture);
std::vector<uint8_t> WriteWebpLossy(const Picture& picture, float quality);
// `webp` with an EXIF chunk holding `exif`.
std::vector<uint8_t> AddWebpExif(const std::vector<uint8_t>& webp, const std::vector<uint8_t>& exif);
// An EXIF block made by libexif, "Exif\0\0" header first, whose first IFD
// holds the orientation tag `orientation`, in big- or little-endian order.
std::vector<uint8_t> MakeExif(int orientation, bool bigEndian);
std::vector<uint8_t> WriteWebpAnimation(const std::vector<Picture>& frames);
// Frames at (0, 0) of a screen of the first frame's size; `transparentIndex`
// of -1 for none. Pixels are palette indexes.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  std::vector<uint8_t> indexes;  // rows top-down
};
// How the frames are shown: a frame gets a graphic control block when it
// has a transparent index, a disposal or a delay; the palette is the
// screen's, or with `localPalette` each frame's own.
struct GifShow {
  int disposal = 0;  // gif_lib's DISPOSE_*
  int delay = 0;     // hundredths of a second
  bool localPalette = false;
};
std::vector<uint8_t> WriteGif(int screenWidth, int screenHeight, const std::vector<Rgba>& palette, int transparentIndex,
                              const std::vector<GifFrame>& frames, const GifShow& show = {});

}  // namespace ImageTest
