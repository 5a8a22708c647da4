// What a picture file says about itself before any pixel is decoded: its
// format, its stored size and where its EXIF block is.
//
//   std::optional<PictureHeader> header = ReadPictureHeader(bytes);
//   if (header && !IsDecodableSize(header->width, header->height)) { /* too large */ }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace AITools {

enum class PictureFormat { Png, Jpeg, Webp, Gif };

struct PictureHeader {
  PictureFormat format = PictureFormat::Png;
  // As stored, before any EXIF orientation.
  int64_t width = 0;
  int64_t height = 0;
  // The EXIF block inside `bytes` (JPEG's APP1 payload with its "Exif\0\0"
  // header, PNG's eXIf or WebP's EXIF chunk data), empty when there is none.
  const uint8_t* exif = nullptr;
  size_t exifSize = 0;
};

// The format the bytes' signature names; nullopt for none.
std::optional<PictureFormat> SniffFormat(const std::vector<uint8_t>& bytes) noexcept;

// nullopt for bytes of no known format or too short for their header. Reads
// only the containers' structure, never pixel data; `bytes` must outlive the
// result.
std::optional<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& bytes);

}  // namespace AITools
