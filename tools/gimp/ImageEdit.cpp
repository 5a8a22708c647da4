/*
 * Moves pixels between GIMP drawables and byte vectors through GEGL buffers, and creates the
 * layers that results go into. Each function fetches a drawable's buffer wrapped in BufferPtr,
 * whose deleter flushes and releases it. It reads or writes one rectangle, mostly in R'G'B'A u8
 * (perceptual 8-bit RGB with straight alpha). After a write it releases the buffer before telling
 * GIMP the drawable changed. SourceArea and ImagePlacement give the rectangle in drawable and
 * image coordinates. InsertLayerAbove makes a layer of that size, which WriteRgba, CopyPixels or
 * AddMask then fill.
 */
#include "ImageEdit.h"

#include <gegl.h>

#include <memory>

namespace QelGimp {
namespace {

struct UnrefBuffer {
  void operator()(GeglBuffer* buffer) const noexcept {
    // Flushing before the unref pushes pending writes into the drawable.
    gegl_buffer_flush(buffer);
    g_object_unref(buffer);
  }
};
using BufferPtr = std::unique_ptr<GeglBuffer, UnrefBuffer>;

BufferPtr Buffer(gint32 drawable) { return BufferPtr(gimp_drawable_get_buffer(drawable)); }

// GIMP redraws the canvas and the previews of what it is told has changed.
void Redraw(gint32 drawable) {
  gimp_drawable_update(drawable, 0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable));
}

const Babl* RgbaFormat() { return babl_format("R'G'B'A u8"); }

}  // namespace

std::optional<Area> SourceArea(gint32 drawable) {
  Area area;
  if (!gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height)) return std::nullopt;
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

std::vector<uint8_t> ReadRgba(gint32 drawable, const Area& area) {
  // The product is taken in size_t so width*height*4 does not overflow int; a 100 x 50 area gives
  // 20000 bytes. An unavailable buffer yields an empty vector instead.
  std::vector<uint8_t> rgba(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 4);
  BufferPtr buffer = Buffer(drawable);
  if (!buffer) return {};
  const GeglRectangle rect{area.x, area.y, area.width, area.height};
  gegl_buffer_get(buffer.get(), &rect, 1.0, RgbaFormat(), rgba.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return rgba;
}

Area ImagePlacement(gint32 drawable, const Area& area) {
  gint offsetX = 0;
  gint offsetY = 0;
  gimp_drawable_offsets(drawable, &offsetX, &offsetY);
  // Offsets (10, 20) with area (5, 5, 30, 40) give (15, 25, 30, 40).
  return Area{offsetX + area.x, offsetY + area.y, area.width, area.height};
}

gint32 InsertLayerAbove(gint32 image, gint32 drawable, const char* name, const Area& placement) {
  // Greyscale images get a grey layer with alpha; every other base type gets RGBA.
  const GimpImageType type = gimp_image_base_type(image) == GIMP_GRAY ? GIMP_GRAYA_IMAGE : GIMP_RGBA_IMAGE;
  const gint32 layer = gimp_layer_new(image, name, placement.width, placement.height, type, 100.0,
                                      gimp_image_get_default_new_layer_mode(image));
  if (layer == -1) return -1;
  gint32 anchor = drawable;
  // A mask is replaced by the layer that owns it. A channel is not a layer, so parent and position
  // stay 0, the top of the image's stack.
  if (anchor != -1 && gimp_item_is_layer_mask(anchor)) anchor = gimp_layer_from_mask(anchor);
  gint32 parent = 0;
  gint position = 0;
  if (anchor != -1 && gimp_item_is_layer(anchor)) {
    parent = gimp_item_get_parent(anchor);
    position = gimp_image_get_item_position(image, anchor);
  }
  // Inserting at the anchor's own position puts the new layer directly above it in the same group,
  // and a parent of -1 becomes 0, the image's top level. A layer that failed to join the image is
  // deleted here, since nothing else holds it.
  if (!gimp_image_insert_layer(image, layer, parent == -1 ? 0 : parent, position)) {
    gimp_item_delete(layer);
    return -1;
  }
  gimp_layer_set_offsets(layer, placement.x, placement.y);
  return layer;
}

void WriteRgba(gint32 layer, const std::vector<uint8_t>& rgba) {
  BufferPtr buffer = Buffer(layer);
  if (!buffer) return;
  // The rectangle is the whole layer, so rgba must hold width*height*4 bytes in the row order
  // ReadRgba produces.
  const GeglRectangle rect{0, 0, gimp_drawable_width(layer), gimp_drawable_height(layer)};
  gegl_buffer_set(buffer.get(), &rect, 0, RgbaFormat(), rgba.data(), GEGL_AUTO_ROWSTRIDE);
  // Releasing the buffer first flushes it, so the redraw sees the new pixels.
  buffer.reset();
  Redraw(layer);
}

void CopyPixels(gint32 source, const Area& area, gint32 layer) {
  BufferPtr from = Buffer(source);
  BufferPtr to = Buffer(layer);
  if (!from || !to) return;
  const GeglRectangle fromRect{area.x, area.y, area.width, area.height};
  // The source rectangle lands at the layer's origin, so the layer must be at least area's size.
  const GeglRectangle toRect{0, 0, area.width, area.height};
  gegl_buffer_copy(from.get(), &fromRect, GEGL_ABYSS_NONE, to.get(), &toRect);
  to.reset();
  Redraw(layer);
}

bool AddMask(gint32 layer, const std::vector<uint8_t>& grey) {
  // The mask starts white and is then overwritten with grey; grey must hold one byte per mask
  // pixel.
  const gint32 mask = gimp_layer_create_mask(layer, GIMP_ADD_MASK_WHITE);
  if (mask == -1 || !gimp_layer_add_mask(layer, mask)) return false;
  BufferPtr buffer = Buffer(mask);
  if (!buffer) return false;
  const GeglRectangle rect{0, 0, gimp_drawable_width(mask), gimp_drawable_height(mask)};
  // Masks hold linear grey; writing in their own format keeps the values.
  gegl_buffer_set(buffer.get(), &rect, 0, babl_format("Y u8"), grey.data(), GEGL_AUTO_ROWSTRIDE);
  buffer.reset();
  Redraw(mask);
  return true;
}

}  // namespace QelGimp
