// WebP through libwebp, straight into premultiplied BGRA rows, flipped by the
// decoder so the picture's top row lands last. Animations give their first
// frame on a transparent canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "image/DecoderFormats.h"

namespace AITools {
namespace {

struct DeleteDemuxer {
  void operator()(WebPDemuxer* demuxer) const noexcept { WebPDemuxDelete(demuxer); }
};

struct IteratorGuard {
  WebPIterator* iterator;
  ~IteratorGuard() { WebPDemuxReleaseIterator(iterator); }
};

// Decodes one still bitstream of `frameWidth` x `frameHeight` into the canvas
// at (left, top), picture coordinates, scaled by libwebp to `outWidth` x
// `outHeight` when that differs.
bool DecodeInto(const uint8_t* data, size_t size, _RIMAGE* canvas, int left, int top, int frameWidth, int frameHeight,
                int outWidth, int outHeight) noexcept {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const int stride = RIPGetBytesPerLine(canvas);
  // Flipped output starts with the frame's bottom row, which is buffer row
  // canvasHeight - top - outHeight.
  const int bottomRow = RIPGetHeight(canvas) - top - outHeight;
  config.output.colorspace = MODE_bgrA;
  config.output.is_external_memory = 1;
  config.output.width = outWidth;
  config.output.height = outHeight;
  config.output.u.RGBA.rgba = RIPGetImageDataPtr(canvas, left, bottomRow);
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size =
      static_cast<size_t>(stride) * static_cast<size_t>(outHeight - 1) + static_cast<size_t>(outWidth) * 4;
  config.options.flip = 1;
  if (outWidth != frameWidth || outHeight != frameHeight) {
    config.options.use_scaling = 1;
    config.options.scaled_width = outWidth;
    config.options.scaled_height = outHeight;
  }
  const bool ok = WebPDecode(data, size, &config) == VP8_STATUS_OK;
  WebPFreeDecBuffer(&config.output);
  return ok && config.input.width == frameWidth && config.input.height == frameHeight;
}

RImagePtr DecodeFirstFrame(const uint8_t* data, size_t size) {
  const WebPData whole{data, size};
  std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&whole));
  if (!demuxer) return {};
  const uint32_t canvasWidth = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t canvasHeight = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  if (!IsDecodableSize(canvasWidth, canvasHeight)) return {};
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame)) return {};
  const IteratorGuard guard{&frame};
  // The demuxer keeps frames inside the canvas; checked again all the same.
  if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
      static_cast<int64_t>(frame.x_offset) + frame.width > canvasWidth ||
      static_cast<int64_t>(frame.y_offset) + frame.height > canvasHeight) {
    return {};
  }
  RImagePtr canvas = NewCanvas(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight));
  if (!canvas || !DecodeInto(frame.fragment.bytes, frame.fragment.size, canvas.get(), frame.x_offset, frame.y_offset,
                             frame.width, frame.height, frame.width, frame.height)) {
    return {};
  }
  return canvas;
}

}  // namespace

RImagePtr DecodeWebp(const uint8_t* data, size_t size) { return DecodeWebpScaled(data, size, 0, 0); }

RImagePtr DecodeWebpScaled(const uint8_t* data, size_t size, int width, int height) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return {};
  if (features.has_animation) return DecodeFirstFrame(data, size);
  if (!IsDecodableSize(features.width, features.height)) return {};
  if (width <= 0 || height <= 0) {
    width = features.width;
    height = features.height;
  }
  RImagePtr canvas = NewCanvas(width, height);
  if (!canvas || !DecodeInto(data, size, canvas.get(), 0, 0, features.width, features.height, width, height)) {
    return {};
  }
  return canvas;
}

}  // namespace AITools
