// Scaling with pixman: bilinear when enlarging or reducing by up to 2, a box
// average of the covered pixels (separable convolution) for larger reductions.
#pragma once

#include "RipConvert.h"

namespace TovRip {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Scales `sourceRect` of the whole image `source` into `destinationRect` of
// the whole image `destination`. Both bases must be 4-byte aligned with
// strides that are multiples of 4. Colour is converted between types 1, 17
// and 20 as pixman does (no division by alpha); type 99 reads or writes
// alpha only. False when pixman cannot set the job up or a side shrinks by
// more than a factor of 8192.
bool ScaleRegion(const Region& source, const Rect& sourceRect, const Region& destination,
                 const Rect& destinationRect) noexcept;

}  // namespace TovRip
