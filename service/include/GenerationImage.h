// The pixels the reference service paints on, and their file formats.
//
//   std::optional<GenerationImage> source = DecodeGenerationPng(uploadBytes);
//   if (!source) return Refuse("The source image cannot be read");
//   std::vector<uint8_t> file = EncodeGenerationImage(*source, GenerationFormat::WebP);
//
// Uploads are untrusted: decoding refuses anything larger than
// kMaxGenerationSide on a side or kMaxGenerationPixels in all before it
// allocates the pixels. Nothing here throws except for allocation failure;
// every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace QelService {

inline constexpr int kMaxGenerationSide = 8192;
inline constexpr uint64_t kMaxGenerationPixels = uint64_t{4096} * 4096;

// 8-bit RGBA with straight (not premultiplied) alpha, rows top first, no
// padding: pixel (x, y) starts at rgba[4 * (y * width + x)].
struct GenerationImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // A transparent black image; nullopt when the size is zero, negative or
  // past the limits above.
  static std::optional<GenerationImage> Make(int width, int height);

  uint8_t* At(int x, int y) noexcept { return rgba.data() + 4 * (static_cast<size_t>(y) * width + x); }
  const uint8_t* At(int x, int y) const noexcept { return rgba.data() + 4 * (static_cast<size_t>(y) * width + x); }
};

enum class GenerationFormat { Png, Jpeg, WebP };

// "png", "jpeg"/"jpg", "webp" in any letter case; anything else is PNG.
GenerationFormat GenerationFormatFromName(std::string_view name) noexcept;

// Whether an image of this size is within the limits above.
bool GenerationSizeAllowed(uint64_t width, uint64_t height) noexcept;

// The width and height that a PNG file's header declares, read without
// decoding anything; nullopt when the bytes do not begin with a PNG header.
struct PngDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<PngDimensions> ReadGenerationPngDimensions(std::span<const uint8_t> bytes) noexcept;

// A PNG file of any colour type and depth, as RGBA; nullopt when the bytes
// are not a PNG that decodes or the image is past the limits.
std::optional<GenerationImage> DecodeGenerationPng(std::span<const uint8_t> bytes);

// The whole file in the format; JPEG drops the alpha over a white ground.
// Empty when the encoder fails.
std::vector<uint8_t> EncodeGenerationImage(const GenerationImage& image, GenerationFormat format);

// Bilinear resampling to the given size (within the limits); nullopt when
// the size is not allowed.
std::optional<GenerationImage> ResizeGenerationImage(const GenerationImage& image, int width, int height);

}  // namespace QelService
