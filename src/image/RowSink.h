// Where a streaming decoder puts a picture: its size first, then its rows,
// top row first, each as premultiplied BGRA pixels.
//
//   CanvasSink canvas;
//   if (DecodePngRows(data, size, canvas)) RImagePtr image = canvas.Take();
#pragma once

#include <TovRip/Rip.h>

#include <cstdint>
#include <utility>

namespace AITools {

class RowSink {
 public:
  // The picture's size, before any row; false refuses it (out of memory).
  virtual bool Begin(int width, int height) = 0;
  // The buffer for picture row y, width * 4 bytes.
  virtual uint8_t* Row(int y) = 0;
  // Row y is complete in the buffer Row(y) gave.
  virtual void RowDone(int y) = 0;
  // True when Row(y) keeps its content between calls (a whole canvas). An
  // interlaced PNG needs that to give every row; a sink that does not keep
  // them is given only the rows of the last pass (the odd rows).
  virtual bool KeepsRows() const = 0;

 protected:
  RowSink() = default;
  RowSink(const RowSink&) = default;
  RowSink& operator=(const RowSink&) = default;
  ~RowSink() = default;
};

// The picture at its own size, on a new type-20 image.
class CanvasSink final : public RowSink {
 public:
  bool Begin(int width, int height) override;
  uint8_t* Row(int y) override;
  void RowDone(int) override {}
  bool KeepsRows() const override { return true; }
  RImagePtr Take() { return std::move(m_canvas); }

 private:
  RImagePtr m_canvas;
};

}  // namespace AITools
