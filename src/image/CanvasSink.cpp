#include "image/DecoderFormats.h"
#include "image/RowSink.h"

namespace AITools {

bool CanvasSink::Begin(int width, int height) {
  // Every row is written or the result dropped.
  m_canvas = NewCanvas(width, height, true);
  return m_canvas != nullptr;
}

uint8_t* CanvasSink::Row(int y) { return RIPGetImageDataPtr(m_canvas.get(), 0, RIPGetHeight(m_canvas.get()) - 1 - y); }

}  // namespace AITools
