#include "image/PngEncoder.h"

#include "image/PixelMath.h"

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
// replace. Returns the zlib stream's size in `out`, or 0 when it does not
// fit in `capacity`.
size_t CompressRunLength(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  z_stream z{};
  const int init = deflateInit2(&z, kCompressionLevel, Z_DEFLATED, 15, 8, Z_RLE);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return 0;
  std::unique_ptr<z_stream, EndDeflate> stream(&z);
  // zlib counts in 32 bits: feed and drain in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  z.next_in = const_cast<Bytef*>(data);
  z.next_out = out;
  size_t inLeft = size;
  size_t outLeft = capacity;
  for (;;) {
    const size_t inPiece = inLeft < kPiece ? inLeft : kPiece;
    const size_t outPiece = outLeft < kPiece ? outLeft : kPiece;
    z.avail_in = static_cast<uInt>(inPiece);
    z.avail_out = static_cast<uInt>(outPiece);
    const int result = deflate(&z, inPiece == inLeft ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= inPiece - z.avail_in;
    outLeft -= outPiece - z.avail_out;
    if (result == Z_STREAM_END) return capacity - outLeft;
    if (result != Z_OK && result != Z_BUF_ERROR) return 0;
    if (outLeft == 0) return 0;  // does not fit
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

// Straight RGBA from premultiplied pixels.
template <int kB, int kR>
void UnpremultiplyRow(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const uint32_t a = in[3];
    if (a == 255) {
      out[0] = in[kR];
      out[1] = in[1];
      out[2] = in[kB];
    } else {
      out[0] = static_cast<uint8_t>(Unpremultiply(in[kR], a));
      out[1] = static_cast<uint8_t>(Unpremultiply(in[1], a));
      out[2] = static_cast<uint8_t>(Unpremultiply(in[kB], a));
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

}  // namespace

PngData WritePremultipliedPng(const uint8_t* topRow, ptrdiff_t stride, int width, int height, bool rgbaOrder) {
  if (topRow == nullptr || width <= 0 || height <= 0 || width > RIP_MAX_SIDE || height > RIP_MAX_SIDE ||
      static_cast<int64_t>(width) * height > RIP_MAX_PIXELS) {
    return {};
  }
  const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
  const size_t filteredSize = (rowBytes + 1) * static_cast<size_t>(height);

  // The whole filtered image is one buffer: libdeflate compresses in one call.
  auto filtered = std::make_unique_for_overwrite<uint8_t[]>(filteredSize);
  auto rows = std::make_unique<uint8_t[]>(rowBytes * 6);  // prev, cur, 4 scratch
  uint8_t* prev = rows.get();
  uint8_t* cur = prev + rowBytes;
  uint8_t* scratch = cur + rowBytes;
  const auto unpremultiply = rgbaOrder ? &UnpremultiplyRow<2, 0> : &UnpremultiplyRow<0, 2>;
  for (int y = 0; y < height; ++y) {
    unpremultiply(topRow + stride * y, cur, width);
    FilterRow(cur, prev, rowBytes, scratch, filtered.get() + (rowBytes + 1) * static_cast<size_t>(y));
    std::swap(prev, cur);
  }

  // Two compressions of the filtered rows, the smaller kept: the run-length
  // one wins on photographs, libdeflate's general matching on drawings and
  // text. Both are level 6; together they take well under half the time
  // of zlib's general matching at that level (see the image benchmark).
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
  constexpr size_t kHeaderSize = sizeof kSignature + 25;  // signature + IHDR
  std::vector<uint8_t> png(kHeaderSize + 12 + bound + 12);
  uint8_t* out = png.data();
  std::memcpy(out, kSignature, sizeof kSignature);
  uint8_t* ihdr = out + sizeof kSignature;
  PutBigEndian32(ihdr + 8, static_cast<uint32_t>(width));
  PutBigEndian32(ihdr + 12, static_cast<uint32_t>(height));
  const uint8_t ihdrTail[5] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, adaptive filters, no interlace
  std::memcpy(ihdr + 16, ihdrTail, sizeof ihdrTail);
  size_t used = sizeof kSignature + FinishChunk(ihdr, "IHDR", 13);

  // One IDAT: the largest possible image compresses to far less than 2^31.
  uint8_t* idat = out + used;
  size_t compressed = libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredSize, idat + 8, bound);
  if (compressed == 0) return {};
  compressor.reset();
  // The run-length stream only counts when it is smaller, so it gets no more
  // room than that; `filtered` is done with after this.
  auto runLength = std::make_unique_for_overwrite<uint8_t[]>(compressed);
  const size_t runLengthSize = CompressRunLength(filtered.get(), filteredSize, runLength.get(), compressed - 1);
  if (runLengthSize != 0) {
    std::memcpy(idat + 8, runLength.get(), runLengthSize);
    compressed = runLengthSize;
  }
  if (compressed > 0x7FFFFFFFu) return {};
  used += FinishChunk(idat, "IDAT", static_cast<uint32_t>(compressed));
  used += FinishChunk(out + used, "IEND", 0);
  png.resize(used);
  return PngData(std::move(png));
}

PngData EncodeRIMAGEToPNG(_RIMAGE* source, int width, int height) {
  if (source == nullptr) return {};
  RImagePtr working(RIPCreateImageEx(R_IMG_BGRA_32, width, height, 0, 0, 2, nullptr, nullptr, nullptr));
  if (!working) return {};
  const int sourceWidth = RIPGetWidth(source);
  const int sourceHeight = RIPGetHeight(source);
  // A failed conversion would otherwise upload a blank picture as if it were
  // the user's.
  if (!RIPStretchBlitInContext(nullptr, working.get(), 0, 0, width, height, nullptr, source, 0, 0, sourceWidth,
                               sourceHeight, nullptr, RIPROP_COPY)) {
    return {};
  }
  if (RIPAlphaPresent(source) &&
      !RIPStretchBlitInContext(nullptr, working.get(), 0, 0, width, height, nullptr, RIPGetAlpha(source), 0, 0,
                               sourceWidth, sourceHeight, nullptr, RIPROP_ALPHA_INTO_ALPHA_BYTE)) {
    return {};
  }
  // Rows are stored bottom-up: start at the last one and walk backwards
  // rather than flipping the buffer.
  const ptrdiff_t stride = RIPGetBytesPerLine(working.get());
  return WritePremultipliedPng(RIPGetImageDataPtr(working.get(), 0, height - 1), -stride, width, height, false);
}

}  // namespace AITools
