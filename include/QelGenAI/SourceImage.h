// Source pictures for hosts: a picture file read upright and fitted to a
// model's reference-image limits before it is uploaded, and a result
// brought back to the picture's own size.
//
//   AITools::FittedSource source = AITools::ReadSourceImage(path, model->GetRefImgConstraints());
//   if (!source.image) Fail(path + L" " + source.error);
//   ... run the model on source.image ...
//   RImagePtr full = AITools::RestoreImageSize(result.get(), source.originalWidth, source.originalHeight);
#pragma once

#include <QelGenAI/Export.h>
#include <QelGenAI/ImageConstraints.h>
#include <QelPlatform/QelString.h>
#include <TovRip/Rip.h>

namespace AITools {

// A source picture read for a model.
struct FittedSource {
  // Fitted to the limits (see FitImageToLimits), type 20, upright; null on
  // failure. Owned by the caller.
  RImagePtr image;
  // The picture's own size, upright (EXIF orientation applied); also set
  // for a picture that is too large.
  int originalWidth = 0;
  int originalHeight = 0;
  // Why `image` is null, to follow the file's name: "cannot be read: ...",
  // "too large (12000 x 11500; at most 134217728 pixels)", "cannot be fitted
  // to the model's limits (...)". Empty on success.
  QelStringT<wchar_t> error;
};

// Reads a PNG, JPEG, WebP or GIF file (the first frame of an animation),
// turns it upright by its EXIF orientation (JPEG's APP1, PNG's eXIf, WebP's
// EXIF chunk) and fits it to `limits`. A picture much larger than the limits
// allow is reduced while it is decoded (PNG row by row, JPEG by libjpeg's
// scaling and then row by row, WebP by libwebp's scaling), so a huge file
// costs little more memory than the file and the fitted result. Exceptions: a
// progressive JPEG still takes libjpeg's buffer of the whole picture's
// coefficients (about two bytes a pixel), and animated WebPs and GIFs are
// decoded at their own size first. Files over 256 MiB, and pictures over RIP_MAX_SIDE a side or
// RIP_MAX_PIXELS, are refused before their pixels are decoded. Thread-safe.
QELGENAI_API FittedSource ReadSourceImage(const QelStringT<wchar_t>& path, const RefImageConstraints& limits);

// A new image fitted to `limits`: longest side at most `max`, shortest at
// least `min`, both sides multiples of `scaleFactor`, the aspect kept as near
// as those allow (a picture too narrow to meet both `min` and `max` gets
// exactly those sides), stretched with RIPStretchBlitInContext; a picture
// already within the limits keeps its size (a copy). A zero or negative limit
// means none. Null when `image` is null, when no size meets the limits (no
// multiple of `scaleFactor` between `min` and `max`) or the size would exceed
// RIP_MAX_SIDE or RIP_MAX_PIXELS, or when memory runs out. `image` stays the
// caller's; an attached alpha image is fitted with it.
QELGENAI_API RImagePtr FitImageToLimits(_RIMAGE* image, const RefImageConstraints& limits);

// A new image: `result` stretched to `width` x `height` (a result brought back
// to the picture's own size), or copied when it has that size already. Null
// for a null `result`, a size outside the raster library's limits, or lack of
// memory. `result` stays the caller's; an attached alpha image is stretched
// with it.
QELGENAI_API RImagePtr RestoreImageSize(_RIMAGE* result, int width, int height);

}  // namespace AITools
