/*
 * Holds the pixel buffer type for generated images and moves it between RGBA memory and PNG, JPEG
 * or WebP files. DecodeGenerationPng turns uploaded bytes into an image, ResizeGenerationImage
 * rescales one, and EncodeGenerationImage picks one of the three private encoders by format. Every
 * path that allocates pixels goes through GenerationImage::Make, which applies the shared size
 * limit in GenerationSizeAllowed. ReadGenerationPngDimensions lets a caller check the size from
 * the header alone, before paying for a decode. Each encoder hands back an empty vector on any
 * failure, so callers test only for emptiness.
 */
#include "GenerationImage.h"

#include <QelUtils/StringUtils.h>
// clang-format off
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace QelService {
namespace {

// Deleter that lets a unique_ptr release libpng's simplified-API reader state on every return
// path.
struct PngImageFree {
  void operator()(png_image* image) const noexcept { png_image_free(image); }
};

// Runs libpng's simplified writer twice: first with a null buffer so it only reports the needed
// size, then into a vector of that size. The second call can report a smaller size, so the vector
// is shrunk to match.
std::vector<uint8_t> EncodePng(const GenerationImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return {};
  std::vector<uint8_t> file(size);
  // The struct is rebuilt from scratch so the second write starts from the same state as the
  // first, not from whatever the sizing pass left in it.
  info = png_image{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, image.rgba.data(), 0, nullptr)) return {};
  file.resize(size);
  return file;
}

// libjpeg reports errors by longjmp; this frame holds only trivially
// destructible locals so the jump skips no destructor.
struct JpegError {
  // Must stay the first member: OnJpegError casts the jpeg_error_mgr pointer libjpeg holds back
  // into a JpegError, and that cast works only while both share one address.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit. It jumps back to the setjmp in CompressJpeg with value 1
// instead of returning into the library.
[[noreturn]] void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Expects rgb to hold tightly packed rows of width * 3 bytes. jpeg_mem_dest allocates *out with
// malloc, and the caller must free it even when this returns false.
bool CompressJpeg(const uint8_t* rgb, int width, int height, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  // setjmp returns nonzero only when OnJpegError jumps back here. The compressor is then torn down
  // and the failure is reported as false.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Quality 90 on libjpeg's 0–100 scale. TRUE keeps the quantisation tables within baseline JPEG
  // limits.
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(width) * 3;
  // next_scanline counts the rows accepted so far, so each pass feeds the next row until every row
  // is written.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

struct MallocFree {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};

std::vector<uint8_t> EncodeJpeg(const GenerationImage& image) {
  // JPEG has no alpha, so each pixel is blended over white, rounding to nearest. Example: channel
  // 200 at alpha 128 gives (25600 + 32385 + 127) / 255 = 227.
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
  for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
    const uint8_t* p = image.rgba.data() + 4 * i;
    for (int c = 0; c < 3; ++c) {
      // Over white: c * a + 255 * (1 - a).
      rgb[3 * i + c] = static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
    }
  }
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const bool ok = CompressJpeg(rgb.data(), image.width, image.height, &raw, &size);
  // The buffer is taken into ownership before ok is checked, so it is freed with free() on the
  // failure path as well.
  std::unique_ptr<unsigned char, MallocFree> owned(raw);
  if (!ok || !owned || size == 0) return {};
  return std::vector<uint8_t>(owned.get(), owned.get() + size);
}

struct WebPBufferFree {
  void operator()(uint8_t* p) const noexcept { WebPFree(p); }
};

std::vector<uint8_t> EncodeWebP(const GenerationImage& image) {
  uint8_t* raw = nullptr;
  // The stride is width * 4 because the rows are packed RGBA. Lossy quality is 90 on libwebp's
  // 0–100 scale, and the encoder allocates the output, which WebPFree releases.
  const size_t size = WebPEncodeRGBA(image.rgba.data(), image.width, image.height, image.width * 4, 90.0f, &raw);
  std::unique_ptr<uint8_t, WebPBufferFree> owned(raw);
  if (!owned || size == 0) return {};
  return std::vector<uint8_t>(owned.get(), owned.get() + size);
}

}  // namespace

// Both sides are checked first. Because && short-circuits, the product is only formed once each
// side is within kMaxGenerationSide.
bool GenerationSizeAllowed(uint64_t width, uint64_t height) noexcept {
  return width > 0 && height > 0 && width <= static_cast<uint64_t>(kMaxGenerationSide) &&
         height <= static_cast<uint64_t>(kMaxGenerationSide) && width * height <= kMaxGenerationPixels;
}

// Reads only the fixed 24-byte start of a PNG, with no decoding: width sits at byte offset 16 and
// height at 20. A file whose first chunk is not a 13-byte IHDR yields nullopt.
std::optional<PngDimensions> ReadGenerationPngDimensions(std::span<const uint8_t> bytes) noexcept {
  // The signature, then the IHDR chunk: its length (13), its type, width
  // and height as big-endian 32-bit numbers.
  static constexpr uint8_t kStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  constexpr size_t kHeaderBytes = sizeof(kStart) + 8;
  // kHeaderBytes is the 16 signature and chunk-header bytes plus 8 bytes of width and height.
  if (bytes.size() < kHeaderBytes || !std::equal(std::begin(kStart), std::end(kStart), bytes.begin())) {
    return std::nullopt;
  }
  const auto bigEndian = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  return PngDimensions{bigEndian(sizeof(kStart)), bigEndian(sizeof(kStart) + 4)};
}

// The only place pixels are allocated: rgba is width * height * 4 bytes, all zero, which is
// transparent black. Sizes outside GenerationSizeAllowed yield nullopt.
std::optional<GenerationImage> GenerationImage::Make(int width, int height) {
  if (width <= 0 || height <= 0 ||
      !GenerationSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return std::nullopt;
  }
  GenerationImage image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  return image;
}

// Matching ignores ASCII case. Any other name, including an empty one, falls back to PNG.
GenerationFormat GenerationFormatFromName(std::string_view name) noexcept {
  using QelUtils::String::EqualsAsciiNoCase;
  if (EqualsAsciiNoCase(name, "jpeg") || EqualsAsciiNoCase(name, "jpg")) return GenerationFormat::Jpeg;
  if (EqualsAsciiNoCase(name, "webp")) return GenerationFormat::WebP;
  return GenerationFormat::Png;
}

// Decodes in two phases: begin_read parses the header, then, after the size check, finish_read
// converts the pixels into a freshly made buffer.
std::optional<GenerationImage> DecodeGenerationPng(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) return std::nullopt;
  // From here the reader's state must be freed on every way out; a
  // successful or failed finish frees it too, and freeing twice is harmless.
  std::unique_ptr<png_image, PngImageFree> guard(&info);
  // Rejecting here, before Make allocates, keeps an oversized PNG from costing its full pixel
  // buffer.
  if (!GenerationSizeAllowed(info.width, info.height)) return std::nullopt;
  std::optional<GenerationImage> image =
      GenerationImage::Make(static_cast<int>(info.width), static_cast<int>(info.height));
  if (!image) return std::nullopt;
  // Asking for RGBA makes libpng convert any colour type or bit depth to 8-bit RGBA. Stride 0
  // means rows are packed at width * 4.
  info.format = PNG_FORMAT_RGBA;
  if (!png_image_finish_read(&info, nullptr, image->rgba.data(), 0, nullptr)) return std::nullopt;
  return image;
}

// Guards every encoder against inconsistent images. Negative sides are clamped to 0 so they fail
// the size check instead of wrapping, and the buffer must be exactly width * height * 4 bytes
// before any encoder reads it.
std::vector<uint8_t> EncodeGenerationImage(const GenerationImage& image, GenerationFormat format) {
  if (!GenerationSizeAllowed(static_cast<uint64_t>(std::max(image.width, 0)),
                             static_cast<uint64_t>(std::max(image.height, 0))) ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return {};
  }
  switch (format) {
    case GenerationFormat::Jpeg:
      return EncodeJpeg(image);
    case GenerationFormat::WebP:
      return EncodeWebP(image);
    case GenerationFormat::Png:
      break;
  }
  // PNG is written both for GenerationFormat::Png and for any value the switch does not list.
  return EncodePng(image);
}

// Bilinear resampling that maps pixel centres onto each other. A source with a non-positive side,
// or a target that Make refuses, yields nullopt.
std::optional<GenerationImage> ResizeGenerationImage(const GenerationImage& image, int width, int height) {
  std::optional<GenerationImage> out = GenerationImage::Make(width, height);
  if (!out || image.width <= 0 || image.height <= 0) return std::nullopt;
  // These are source pixels per target pixel. Example: 4 → 2 wide gives sx = 2, so target x = 0
  // samples fx = 0.5 * 2 − 0.5 = 0.5, halfway between source columns 0 and 1.
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    // Clamping to the last row, together with the min for y1, keeps all four samples inside the
    // source near the edges.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, image.height - 1.0);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, image.height - 1);
    const double ty = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, image.width - 1.0);
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, image.width - 1);
      const double tx = fx - x0;
      const uint8_t* a = image.At(x0, y0);
      const uint8_t* b = image.At(x1, y0);
      const uint8_t* c = image.At(x0, y1);
      const uint8_t* d = image.At(x1, y1);
      uint8_t* o = out->At(x, y);
      for (int k = 0; k < 4; ++k) {
        const double top = a[k] + (b[k] - a[k]) * tx;
        const double bottom = c[k] + (d[k] - c[k]) * tx;
        // The result is rounded rather than truncated, so a blend of 100 and 101 at t = 0.5 gives
        // 101, not 100.
        o[k] = static_cast<uint8_t>(std::lround(top + (bottom - top) * ty));
      }
    }
  }
  return out;
}

}  // namespace QelService
