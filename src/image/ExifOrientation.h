// A picture's EXIF orientation and turning the picture upright by it, as
// photo viewers show it.
//
//   int orientation = ReadExifOrientation(header.exif, header.exifSize);
//   RImagePtr upright = OrientImage(std::move(decoded), orientation);
#pragma once

#include <TovRip/Rip.h>

#include <cstddef>
#include <cstdint>

namespace AITools {

// The orientation tag (1 to 8) of the first IFD of an EXIF block, with or
// without its "Exif\0\0" header; 1 when there is none or it is unreadable.
// Read by libexif.
int ReadExifOrientation(const uint8_t* exif, size_t size);

// True for the orientations stored on their side (5 to 8): upright, width
// and height trade places.
inline bool SwapsSides(int orientation) noexcept { return orientation >= 5 && orientation <= 8; }

// The picture turned upright: for 2 to 8 a new image of the same 4-byte
// type, null when `image` has another type or memory runs out; `image`
// itself for 1 and unknown values. An attached alpha image is not carried.
RImagePtr OrientImage(RImagePtr image, int orientation);

}  // namespace AITools
