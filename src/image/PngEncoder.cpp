#include "image/PngEncoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/PixelMath.h"

namespace AITools {
namespace {

constexpr int kCompressionLevel = 6;
constexpr size_t kBytesPerPixel = 4;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

struct EndDeflate {
  void operator()(z_stream* z) const noexcept { deflateEnd(z); }
};

// zlib's run-length strategy at the same level: matches only at distance
// one. On filtered photographs, whose residues are grain, that is smaller
// than general matching: short far matches cost more than the literals they
// replace. The stream is written over `data` itself, behind the input zlib
// has already taken into its window, so it needs no buffer of its own.
// Returns its size, or 0 when it would exceed `limit` or catch up with the
// input not yet read (data that does not compress).
size_t CompressRunLengthInPlace(uint8_t* data, size_t size, size_t limit) {
  z_stream z{};
  const int init = deflateInit2(&z, kCompressionLevel, Z_DEFLATED, 15, 8, Z_RLE);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return 0;
  std::unique_ptr<z_stream, EndDeflate> stream(&z);
  // zlib refuses to start without room for output, and at the start no
  // input has been read: each call's output goes to `staging` first.
  constexpr size_t kStagingSize = size_t{64} << 10;
  auto staging = std::make_unique_for_overwrite<uint8_t[]>(kStagingSize);
  // zlib counts in 32 bits: feed in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  z.next_in = data;
  size_t written = 0;
  for (;;) {
    const size_t read = static_cast<size_t>(z.next_in - data);
    const size_t inPiece = size - read < kPiece ? size - read : kPiece;
    z.avail_in = static_cast<uInt>(inPiece);
    z.next_out = staging.get();
    z.avail_out = static_cast<uInt>(kStagingSize);
    const int result = deflate(&z, inPiece == size - read ? Z_FINISH : Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return 0;
    const size_t produced = kStagingSize - z.avail_out;
    const size_t consumed = static_cast<size_t>(z.next_in - data);
    if (produced == 0 && consumed == read) return 0;  // no progress: give up rather than spin
    if (produced > limit - written || produced > consumed - written) return 0;
    std::memcpy(data + written, staging.get(), produced);
    written += produced;
    if (result == Z_STREAM_END) return written;
  }
}

void PutBigEndian32(uint8_t* out, uint32_t value) noexcept {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Writes length, type, data (already in place after the type) and CRC of a
// chunk starting at `chunk`; returns the bytes it takes.
size_t FinishChunk(uint8_t* chunk, const char type[4], uint32_t length) noexcept {
  PutBigEndian32(chunk, length);
  std::memcpy(chunk + 4, type, 4);
  const uint32_t crc = libdeflate_crc32(0, chunk + 4, static_cast<size_t>(length) + 4);
  PutBigEndian32(chunk + 8 + length, crc);
  return static_cast<size_t>(length) + 12;
}

// Straight RGBA from premultiplied BGRA.
void UnpremultiplyRow(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const uint32_t a = in[3];
    if (a == 255) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    } else {
      out[0] = static_cast<uint8_t>(Unpremultiply(in[2], a));
      out[1] = static_cast<uint8_t>(Unpremultiply(in[1], a));
      out[2] = static_cast<uint8_t>(Unpremultiply(in[0], a));
    }
    out[3] = static_cast<uint8_t>(a);
  }
}

// The adaptive choice: the filter whose output bytes have the smallest
// entropy (bits by their own frequencies in the row). On grainy pictures it
// leaves the deflate stage less to code than the smallest sum of magnitudes
// does. kBitsTable[c] = c * log2(c) for the counts most rows have.
struct CountBits {
  static constexpr uint32_t kSize = 4096;
  std::array<float, kSize> value{};
  CountBits() noexcept {
    for (uint32_t c = 1; c < kSize; ++c) value[c] = static_cast<float>(c * std::log2(static_cast<double>(c)));
  }
  float operator()(uint32_t c) const noexcept {
    return c < kSize ? value[c] : static_cast<float>(c * std::log2(static_cast<double>(c)));
  }
};
const CountBits kCountBits;

float Cost(const uint8_t* row, size_t n) noexcept {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[row[i]];
  // n * entropy = n log n - sum(c log c); n log n is the same for every filter.
  float sum = 0;
  for (uint32_t c : counts) sum += kCountBits(c);
  return -sum;
}

inline uint8_t PaethPredictor(int a, int b, int c) noexcept {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters `cur` (with `prev` above it, zeros for the first row) into
// `out[0]` = filter type and `out[1..n]`; `scratch` holds 4 rows of n bytes.
void FilterRow(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* scratch, uint8_t* out) noexcept {
  uint8_t* sub = scratch;
  uint8_t* up = scratch + n;
  uint8_t* avg = scratch + 2 * n;
  uint8_t* paeth = scratch + 3 * n;
  for (size_t i = 0; i < kBytesPerPixel; ++i) {
    sub[i] = cur[i];
    up[i] = static_cast<uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
    paeth[i] = static_cast<uint8_t>(cur[i] - prev[i]);
  }
  for (size_t i = kBytesPerPixel; i < n; ++i) {
    const int a = cur[i - kBytesPerPixel];
    const int b = prev[i];
    const int c = prev[i - kBytesPerPixel];
    sub[i] = static_cast<uint8_t>(cur[i] - a);
    up[i] = static_cast<uint8_t>(cur[i] - b);
    avg[i] = static_cast<uint8_t>(cur[i] - ((a + b) >> 1));
    paeth[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(a, b, c));
  }
  const uint8_t* candidates[5] = {cur, sub, up, avg, paeth};
  uint8_t best = 0;
  float bestCost = Cost(cur, n);
  for (uint8_t f = 1; f < 5; ++f) {
    const float cost = Cost(candidates[f], n);
    if (cost < bestCost) {
      bestCost = cost;
      best = f;
    }
  }
  out[0] = best;
  std::memcpy(out + 1, candidates[best], n);
}

// Unpremultiplies and filters the picture in `buffer` (rows top-down,
// `rowBytes` apart) into the filtered rows, (1 + rowBytes) apart, in the
// same buffer, which has room for them. Bottom row first: filtered row y
// ends where filtered row y + 1 starts, and starts at or after the end of
// row y - 1, which is unpremultiplied into a row of its own first.
void FilterInPlace(uint8_t* buffer, int width, int height) {
  const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
  auto rows = std::make_unique<uint8_t[]>(rowBytes * 6);  // cur, above, 4 scratch
  uint8_t* cur = rows.get();
  uint8_t* above = cur + rowBytes;
  uint8_t* scratch = above + rowBytes;
  UnpremultiplyRow(buffer + rowBytes * static_cast<size_t>(height - 1), cur, width);
  for (int y = height - 1; y >= 0; --y) {
    if (y > 0) {
      UnpremultiplyRow(buffer + rowBytes * static_cast<size_t>(y - 1), above, width);
    } else {
      std::memset(above, 0, rowBytes);
    }
    FilterRow(cur, above, rowBytes, scratch, buffer + (rowBytes + 1) * static_cast<size_t>(y));
    std::swap(cur, above);
  }
}

// The PNG file around a zlib stream of the filtered rows.
PngData WritePng(int width, int height, const uint8_t* stream, size_t streamSize) {
  if (streamSize > 0x7FFFFFFFu) return {};
  constexpr size_t kHeaderSize = sizeof kSignature + 25;  // signature + IHDR
  std::vector<uint8_t> png;
  png.reserve(kHeaderSize + 12 + streamSize + 12);
  png.resize(kHeaderSize + 8);  // up to IDAT's length and type
  std::memcpy(png.data(), kSignature, sizeof kSignature);
  uint8_t* ihdr = png.data() + sizeof kSignature;
  PutBigEndian32(ihdr + 8, static_cast<uint32_t>(width));
  PutBigEndian32(ihdr + 12, static_cast<uint32_t>(height));
  const uint8_t ihdrTail[5] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, adaptive filters, no interlace
  std::memcpy(ihdr + 16, ihdrTail, sizeof ihdrTail);
  FinishChunk(ihdr, "IHDR", 13);
  // One IDAT: the largest possible image compresses to far less than 2^31.
  png.insert(png.end(), stream, stream + streamSize);
  png.resize(png.size() + 4 + 12);  // IDAT's CRC, IEND
  uint8_t* idat = png.data() + kHeaderSize;
  FinishChunk(idat, "IDAT", static_cast<uint32_t>(streamSize));
  FinishChunk(idat + 12 + streamSize, "IEND", 0);
  return PngData(std::move(png));
}

}  // namespace

PngData EncodeRIMAGEToPNG(_RIMAGE* source, int width, int height) {
  if (source == nullptr || width <= 0 || height <= 0 || width > RIP_MAX_SIDE || height > RIP_MAX_SIDE ||
      static_cast<int64_t>(width) * height > RIP_MAX_PIXELS) {
    return {};
  }
  // One image-sized buffer holds the working image and then, in place, the
  // filtered rows (one filter byte more per row). libdeflate compresses in
  // one call, so those rows are whole.
  const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
  const size_t filteredSize = (rowBytes + 1) * static_cast<size_t>(height);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(filteredSize);
  {
    RImagePtr working(RIPCreateImageHeader(R_IMG_BGRA_32, width, height, 0, 0, buffer.get()));
    if (!working || static_cast<size_t>(RIPGetBytesPerLine(working.get())) != rowBytes) return {};
    const int sourceWidth = RIPGetWidth(source);
    const int sourceHeight = RIPGetHeight(source);
    // Both blits cover every pixel of the working image. A failed
    // conversion would otherwise upload a blank picture as if it were the
    // user's.
    if (!RIPStretchBlitInContext(nullptr, working.get(), 0, 0, width, height, nullptr, source, 0, 0, sourceWidth,
                                 sourceHeight, nullptr, RIPROP_COPY)) {
      return {};
    }
    if (RIPAlphaPresent(source) &&
        !RIPStretchBlitInContext(nullptr, working.get(), 0, 0, width, height, nullptr, RIPGetAlpha(source), 0, 0,
                                 sourceWidth, sourceHeight, nullptr, RIPROP_ALPHA_INTO_ALPHA_BYTE)) {
      return {};
    }
    RIPFlipImage(nullptr, working.get(), nullptr);  // rows top-down, as the file has them
  }
  FilterInPlace(buffer.get(), width, height);

  // Two compressions of the filtered rows, the smaller kept: the run-length
  // one wins on photographs, libdeflate's general matching on drawings and
  // text. Both are level 6; together they take well under half the time
  // of zlib's general matching at that level (see the image benchmark).
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
  // Room for the worst case; only the pages the stream is written to are
  // ever touched.
  auto general = std::make_unique_for_overwrite<uint8_t[]>(bound);
  const size_t generalSize =
      libdeflate_zlib_compress(compressor.get(), buffer.get(), filteredSize, general.get(), bound);
  if (generalSize == 0) return {};
  compressor.reset();
  // The run-length stream only counts when it is smaller; it replaces the
  // filtered rows it is made of.
  const size_t runLengthSize = CompressRunLengthInPlace(buffer.get(), filteredSize, generalSize - 1);
  if (runLengthSize != 0) {
    general.reset();
    return WritePng(width, height, buffer.get(), runLengthSize);
  }
  buffer.reset();
  return WritePng(width, height, general.get(), generalSize);
}

}  // namespace AITools
