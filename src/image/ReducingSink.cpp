#include "image/ReducingSink.h"

#include "image/DecoderFormats.h"

namespace AITools {
namespace {

// The first picture line of output line `index` of `out` over `in` lines.
int BlockStart(int index, int out, int in) noexcept { return static_cast<int>(static_cast<int64_t>(index) * in / out); }

}  // namespace

bool ReducingSink::Begin(int width, int height) {
  if (m_outWidth < 1 || m_outHeight < 1 || width < m_outWidth || height < m_outHeight) return false;
  m_height = height;
  // Cleared, so an output row that no picture row reached stays transparent.
  m_image = NewCanvas(m_outWidth, m_outHeight);
  if (!m_image) return false;
  m_row.assign(4 * static_cast<size_t>(width), 0);
  m_columnStarts.resize(static_cast<size_t>(m_outWidth) + 1);
  for (int column = 0; column <= m_outWidth; ++column) {
    m_columnStarts[static_cast<size_t>(column)] = BlockStart(column, m_outWidth, width);
  }
  m_sums.assign(4 * static_cast<size_t>(m_outWidth), 0);
  m_band = 0;
  m_bandRows = 0;
  return true;
}

void ReducingSink::RowDone(int y) {
  // Rows come in order; skipped ones (an interlaced file's) never fill a block.
  while (m_band + 1 < m_outHeight && y >= BlockStart(m_band + 1, m_outHeight, m_height)) {
    Flush();
    ++m_band;
  }
  const uint8_t* in = m_row.data();
  for (int column = 0; column < m_outWidth; ++column) {
    // At most 32768 pixels of 255 in a block row: fits 32 bits.
    uint32_t b = 0, g = 0, r = 0, a = 0;
    const int end = m_columnStarts[static_cast<size_t>(column) + 1];
    for (int x = m_columnStarts[static_cast<size_t>(column)]; x < end; ++x, in += 4) {
      b += in[0];
      g += in[1];
      r += in[2];
      a += in[3];
    }
    uint64_t* sum = m_sums.data() + 4 * static_cast<size_t>(column);
    sum[0] += b;
    sum[1] += g;
    sum[2] += r;
    sum[3] += a;
  }
  ++m_bandRows;
}

void ReducingSink::Flush() {
  if (m_bandRows == 0) return;
  uint8_t* out = RIPGetImageDataPtr(m_image.get(), 0, m_outHeight - 1 - m_band);
  for (int column = 0; column < m_outWidth; ++column) {
    const int columnWidth =
        m_columnStarts[static_cast<size_t>(column) + 1] - m_columnStarts[static_cast<size_t>(column)];
    const uint64_t count = static_cast<uint64_t>(columnWidth) * static_cast<uint64_t>(m_bandRows);
    // The mean of premultiplied pixels is premultiplied: colour never exceeds alpha.
    uint64_t* sum = m_sums.data() + 4 * static_cast<size_t>(column);
    for (size_t channel = 0; channel < 4; ++channel) {
      out[4 * static_cast<size_t>(column) + channel] = static_cast<uint8_t>((sum[channel] + count / 2) / count);
      sum[channel] = 0;
    }
  }
  m_bandRows = 0;
}

RImagePtr ReducingSink::Take() {
  if (m_image) Flush();
  return std::move(m_image);
}

}  // namespace AITools
