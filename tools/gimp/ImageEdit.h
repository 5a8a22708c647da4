// Reading a drawable's pixels and adding result layers to an image, through
// libgimp and GEGL. Main thread only.
#pragma once

#include <libgimp/gimp.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace QelGimp {

// A rectangle in a drawable's own coordinates.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The part of `drawable` a tool reads: the selection's bounds within it, or
// all of it without a selection; nullopt when the selection misses it.
std::optional<Area> SourceArea(gint32 drawable);

// Straight RGBA rows, top row first.
std::vector<uint8_t> ReadRgba(gint32 drawable, const Area& area);

// A new transparent layer of the image's colour model, placed above
// `drawable` (above the layer a mask belongs to; at the top for a channel)
// at the image position (x, y). -1 on failure.
gint32 InsertLayerAbove(gint32 image, gint32 drawable, const char* name, const Area& placement);

// Writes straight RGBA rows (top row first) over the whole layer.
void WriteRgba(gint32 layer, const std::vector<uint8_t>& rgba);

// Copies `area` of `source` unchanged into `layer` of the same size.
void CopyPixels(gint32 source, const Area& area, gint32 layer);

// Gives `layer` a mask holding `grey` (one byte a pixel, top row first).
// False when GIMP refuses the mask.
bool AddMask(gint32 layer, const std::vector<uint8_t>& grey);

// `area` of `drawable` in image coordinates (moved by the drawable's offsets).
Area ImagePlacement(gint32 drawable, const Area& area);

}  // namespace QelGimp
