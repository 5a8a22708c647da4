/*
 * Reads a picture's format, stored width and height, and the location of its EXIF block from the
 * container structure, without decoding pixels. SniffFormat picks the format from the leading
 * signature, and ReadPictureHeader hands the bytes to that format's reader. PNG chunks and JPEG
 * segments are walked by hand, WebP goes through libwebp's demuxer, and GIF reads fixed offsets. A
 * failed parse returns nullopt, while a PNG chunk walk that ends early still returns the size.
 */
#include "image/PictureHeader.h"

#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace AITools {
namespace {

bool StartsWith(const std::vector<uint8_t>& bytes, size_t offset, const char* magic, size_t length) noexcept {
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, magic, length) == 0;
}

uint32_t BigEndian32(const uint8_t* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t BigEndian16(const uint8_t* p) noexcept { return (uint32_t{p[0]} << 8) | p[1]; }

// Chunks: length, type, data, CRC. IHDR comes first; eXIf may come before or
// after the pixel data.
std::optional<PictureHeader> ReadPng(const std::vector<uint8_t>& bytes) {
  // After the 8-byte signature comes IHDR's length and type; width and height are its first two
  // data words, at offsets 16 and 20, so 24 bytes are needed.
  if (!StartsWith(bytes, 12, "IHDR", 4) || bytes.size() < 24) return std::nullopt;
  PictureHeader header;
  header.format = PictureFormat::Png;
  header.width = BigEndian32(bytes.data() + 16);
  header.height = BigEndian32(bytes.data() + 20);
  size_t at = 8;
  // Each chunk takes 12 bytes of length, type and CRC plus its data, and the walk starts at the
  // first chunk, offset 8.
  while (bytes.size() - at >= 12) {
    const size_t length = BigEndian32(bytes.data() + at);
    // Subtracting from the remaining room keeps a huge length from wrapping the check. A chunk
    // that claims 100 data bytes with 50 left stops the walk, and the header is returned without
    // EXIF.
    if (length > bytes.size() - at - 12) break;
    const uint8_t* type = bytes.data() + at + 4;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      // Chunk data starts after the 4-byte length and 4-byte type.
      header.exif = bytes.data() + at + 8;
      header.exifSize = length;
      break;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return header;
}

bool IsStartOfFrame(uint8_t marker) noexcept {
  // SOF0-SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments up to the first scan: a size from the first frame header, the
// first APP1 that starts "Exif\0\0".
std::optional<PictureHeader> ReadJpeg(const std::vector<uint8_t>& bytes) {
  PictureHeader header;
  header.format = PictureFormat::Jpeg;
  bool sized = false;
  // Skips the two-byte SOI marker that SniffFormat already matched.
  size_t at = 2;
  // A marker and its 16-bit length need four bytes.
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no payload
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // scan data or the end
    const size_t length = BigEndian16(bytes.data() + at + 2);
    // The length counts its own two bytes, so 2 means an empty payload and anything below 2 is
    // malformed.
    if (length < 2 || length > bytes.size() - at - 2) return std::nullopt;
    const uint8_t* payload = bytes.data() + at + 4;
    const size_t payloadSize = length - 2;
    if (marker == 0xE1 && header.exif == nullptr && payloadSize >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
      header.exif = payload;
      header.exifSize = payloadSize;
    } else if (IsStartOfFrame(marker) && !sized && payloadSize >= 5) {
      // A frame header's payload is a precision byte, then the height, then the width.
      header.height = BigEndian16(payload + 1);
      header.width = BigEndian16(payload + 3);
      sized = true;
    }
    // The next marker follows the two marker bytes and the `length` bytes.
    at += 2 + length;
  }
  // A JPEG with no frame header before its first scan is refused.
  if (!sized) return std::nullopt;
  return header;
}

struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const noexcept { WebPDemuxDelete(demuxer); }
};

std::optional<PictureHeader> ReadWebp(const std::vector<uint8_t>& bytes) {
  const WebPData whole{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&whole));
  if (!demuxer) return std::nullopt;
  PictureHeader header;
  header.format = PictureFormat::Webp;
  header.width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  header.height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  WebPChunkIterator chunk;
  // libwebp numbers chunks from 1, so this asks for the first EXIF chunk.
  if (WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
    // Points into `bytes`, not into the demuxer.
    header.exif = chunk.chunk.bytes;
    header.exifSize = chunk.chunk.size;
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  return header;
}

std::optional<PictureHeader> ReadGif(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 10) return std::nullopt;
  PictureHeader header;
  header.format = PictureFormat::Gif;
  // GIF stores the logical screen size little-endian, right after its 6-byte signature.
  header.width = bytes[6] | (bytes[7] << 8);
  header.height = bytes[8] | (bytes[9] << 8);
  return header;
}

}  // namespace

std::optional<PictureFormat> SniffFormat(const std::vector<uint8_t>& bytes) noexcept {
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1A\n", 8)) return PictureFormat::Png;
  if (StartsWith(bytes, 0, "\xFF\xD8\xFF", 3)) return PictureFormat::Jpeg;
  // The RIFF size field fills bytes 4 to 7, so the WEBP tag is checked at offset 8.
  if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) return PictureFormat::Webp;
  if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6)) return PictureFormat::Gif;
  return std::nullopt;
}

std::optional<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& bytes) {
  const std::optional<PictureFormat> format = SniffFormat(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case PictureFormat::Png:
      return ReadPng(bytes);
    case PictureFormat::Jpeg:
      return ReadJpeg(bytes);
    case PictureFormat::Webp:
      return ReadWebp(bytes);
    case PictureFormat::Gif:
      return ReadGif(bytes);
  }
  // Reached only when the enum holds a value outside the four cases.
  return std::nullopt;
}

}  // namespace AITools
