// A picture reduced while it streams in, for sources far larger than a model
// takes: each output pixel is the mean of the block of picture pixels it
// covers (blocks of whole pixels, their sides differing by at most one), so
// beside the reduced image only one picture row and one row of sums are held.
//
//   ReducingSink reduced(1024, 768);
//   if (DecodePngRows(data, size, reduced)) RImagePtr small = reduced.Take();
#pragma once

#include <cstdint>
#include <vector>

#include "image/RowSink.h"

namespace AITools {

class ReducingSink final : public RowSink {
 public:
  // The output's size; the picture must be at least as large in both sides
  // (an interlaced PNG: at least twice as tall, so every block holds a row of
  // its last pass).
  ReducingSink(int width, int height) noexcept : m_outWidth(width), m_outHeight(height) {}

  bool Begin(int width, int height) override;
  uint8_t* Row(int) override { return m_row.data(); }
  void RowDone(int y) override;
  bool KeepsRows() const override { return false; }
  // The reduced image (type 20), after the last row.
  RImagePtr Take();

 private:
  void Flush();

  int m_outWidth;
  int m_outHeight;
  int m_height = 0;
  RImagePtr m_image;
  std::vector<uint8_t> m_row;
  std::vector<int> m_columnStarts;  // m_outWidth + 1 picture columns
  std::vector<uint64_t> m_sums;     // four channels per output column
  int m_band = 0;                   // output row the sums belong to
  int m_bandRows = 0;               // picture rows summed into it
};

}  // namespace AITools
