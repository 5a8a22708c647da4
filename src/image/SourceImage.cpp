#include <QelGenAI/SourceImage.h>
#include <QelUtils/Stream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/DecoderFormats.h"
#include "image/ExifOrientation.h"
#include "image/ImageDecoder.h"
#include "image/PictureHeader.h"
#include "image/ReducingSink.h"

namespace AITools {
namespace {

constexpr uint64_t kMaxSourceFileBytes = uint64_t{256} << 20;
constexpr const char* kDamaged = "the picture's data is damaged or incomplete";

struct Size {
  int width = 0;
  int height = 0;
};

QelStringT<wchar_t> Wide(const std::string& text) { return QelFromUtf8(text); }

// By hand: std::to_string would bring a unique symbol into the module, and
// with it a module that can no longer be unloaded.
std::string Decimal(int64_t value) {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

QelStringT<wchar_t> CannotBeRead(const std::string& why) { return Wide("cannot be read: " + why); }

QelStringT<wchar_t> TooLarge(int64_t width, int64_t height) {
  const std::string limit = width > RIP_MAX_SIDE || height > RIP_MAX_SIDE ? Decimal(RIP_MAX_SIDE) + " pixels a side"
                                                                          : Decimal(RIP_MAX_PIXELS) + " pixels";
  return Wide("too large (" + Decimal(width) + " x " + Decimal(height) + "; at most " + limit + ")");
}

QelStringT<wchar_t> CannotBeFitted(const RefImageConstraints& limits) {
  return Wide("cannot be fitted to the model's limits (min " + Decimal(limits.min) + ", max " + Decimal(limits.max) +
              ", scale factor " + Decimal(limits.scaleFactor) + ")");
}

// The size a picture of `width` x `height` takes under `limits`. Computed on
// the longest and shortest side, so swapping the sides swaps the result: a
// picture may be fitted before it is turned upright.
std::optional<Size> FitSize(int64_t width, int64_t height, const RefImageConstraints& limits) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int64_t step = std::max<int64_t>(limits.scaleFactor, 1);
  const int64_t max = limits.max > 0 ? limits.max : 0;
  const int64_t min = limits.min > 0 ? limits.min : 0;
  // The sides allowed: multiples of the step within [min, max].
  const int64_t lowest = min > 0 ? (min + step - 1) / step * step : step;
  const int64_t highest = max > 0 ? max / step * step : INT64_MAX;
  if (lowest > highest) return std::nullopt;

  // Scaled to the allowed sides rather than the raw limits, so that rounding
  // to the step changes the aspect least.
  const double longest = static_cast<double>(std::max(width, height));
  const double shortest = static_cast<double>(std::min(width, height));
  double scale = 1.0;
  if (max > 0 && longest > static_cast<double>(highest)) scale = static_cast<double>(highest) / longest;
  if (min > 0 && shortest * scale < static_cast<double>(lowest)) scale = static_cast<double>(lowest) / shortest;
  const auto side = [&](double length) {
    // Checked against the raster library's limits below; kept well inside
    // int64 here whatever the limits say.
    const double steps = std::min(std::round(length * scale / static_cast<double>(step)), 1e12);
    return std::clamp(static_cast<int64_t>(steps) * step, lowest, highest);
  };
  const int64_t fittedLongest = side(longest);
  const int64_t fittedShortest = side(shortest);
  const int64_t fittedWidth = width >= height ? fittedLongest : fittedShortest;
  const int64_t fittedHeight = width >= height ? fittedShortest : fittedLongest;
  if (!IsDecodableSize(fittedWidth, fittedHeight)) return std::nullopt;
  return Size{static_cast<int>(fittedWidth), static_cast<int>(fittedHeight)};
}

// `image` stretched (or copied) to width x height, with its attached alpha
// image.
RImagePtr StretchTo(_RIMAGE* image, int width, int height) {
  if (image == nullptr || !IsDecodableSize(width, height)) return {};
  const int ownWidth = RIPGetWidth(image);
  const int ownHeight = RIPGetHeight(image);
  if (width == ownWidth && height == ownHeight) return RImagePtr(RIPDuplicateImage(image, false));
  int resolutionX = 0, resolutionY = 0;
  RIPGetResolution(image, &resolutionX, &resolutionY);
  const auto stretched = [&](_RIMAGE* from) {
    RImagePtr to(RIPCreateImageEx2(RIPGetImageType(from), width, height, resolutionX, resolutionY, 2, nullptr, nullptr,
                                   nullptr));
    if (to && !RIPStretchBlitInContext(nullptr, to.get(), 0, 0, width, height, nullptr, from, 0, 0, ownWidth, ownHeight,
                                       nullptr, RIPROP_COPY)) {
      to.reset();
    }
    return to;
  };
  RImagePtr result = stretched(image);
  if (!result || !RIPAlphaPresent(image)) return result;
  RImagePtr alpha = stretched(RIPGetAlpha(image));
  // RIPSetAlpha takes the alpha image whatever it answers.
  if (!alpha || !RIPSetAlpha(nullptr, nullptr, result.get(), alpha.release(), nullptr)) return {};
  return result;
}

// The file's bytes, or the reason in `error`.
std::optional<std::vector<uint8_t>> ReadWholeFile(const QelStringT<wchar_t>& path, QelStringT<wchar_t>& error) {
  QelStringT<wchar_t> reason;
  QelUtils::Stream stream = QelUtils::FileStream::OpenForRead(path.c_str(), reason);
  if (!stream) {
    error = L"cannot be read: " + reason;
    return std::nullopt;
  }
  const uint64_t size = stream.GetSize();
  if (size > kMaxSourceFileBytes) {
    error = CannotBeRead("the file is larger than " + Decimal(kMaxSourceFileBytes >> 20) + " MiB");
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!stream.Read(bytes.data(), bytes.size())) {
    error = CannotBeRead("the file could not be read in full");
    return std::nullopt;
  }
  return bytes;
}

// The picture as stored: when it is at least twice the target in both sides,
// reduced to the target while it is decoded; otherwise decoded whole.
RImagePtr DecodeForTarget(const std::vector<uint8_t>& bytes, const PictureHeader& header, Size target) {
  if (header.width < 2 * int64_t{target.width} || header.height < 2 * int64_t{target.height}) {
    return DecodeImageData(bytes);
  }
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  ReducingSink reduced(target.width, target.height);
  switch (header.format) {
    case PictureFormat::Png:
      if (!DecodePngRows(data, size, reduced)) return {};
      return reduced.Take();
    case PictureFormat::Jpeg: {
      // libjpeg gives ceil(side * eighths / 8): the least that still covers
      // the target, the rest by the running mean.
      int eighths = 1;
      while (eighths < 8 &&
             ((header.width * eighths + 7) / 8 < target.width || (header.height * eighths + 7) / 8 < target.height)) {
        ++eighths;
      }
      if (!DecodeJpegRows(data, size, eighths, reduced)) return {};
      return reduced.Take();
    }
    case PictureFormat::Webp:
      return DecodeWebpScaled(data, size, target.width, target.height);
    case PictureFormat::Gif:
      return DecodeGif(data, size);
  }
  return {};
}

}  // namespace

FittedSource ReadSourceImage(const QelStringT<wchar_t>& path, const RefImageConstraints& limits) {
  FittedSource source;
  std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, source.error);
  if (!bytes) return source;
  if (!SniffFormat(*bytes)) {
    source.error = CannotBeRead("not a PNG, JPEG, WebP or GIF picture");
    return source;
  }
  const std::optional<PictureHeader> header = ReadPictureHeader(*bytes);
  if (!header) {
    source.error = CannotBeRead(kDamaged);
    return source;
  }
  const int orientation = ReadExifOrientation(header->exif, header->exifSize);
  const bool swaps = SwapsSides(orientation);
  const int64_t uprightWidth = swaps ? header->height : header->width;
  const int64_t uprightHeight = swaps ? header->width : header->height;
  if (!IsDecodableSize(header->width, header->height)) {
    source.error = header->width > 0 && header->height > 0 ? TooLarge(uprightWidth, uprightHeight)
                                                           : CannotBeRead("the picture has no pixels");
    if (header->width > 0 && header->height > 0 && uprightWidth <= INT32_MAX && uprightHeight <= INT32_MAX) {
      source.originalWidth = static_cast<int>(uprightWidth);
      source.originalHeight = static_cast<int>(uprightHeight);
    }
    return source;
  }
  source.originalWidth = static_cast<int>(uprightWidth);
  source.originalHeight = static_cast<int>(uprightHeight);

  // Fitted as stored, then turned upright: the fit is the same either way.
  const std::optional<Size> target = FitSize(header->width, header->height, limits);
  if (!target) {
    source.error = CannotBeFitted(limits);
    return source;
  }
  RImagePtr decoded = DecodeForTarget(*bytes, *header, *target);
  if (!decoded) {
    source.error = CannotBeRead(kDamaged);
    return source;
  }
  bytes.reset();
  RImagePtr fitted = RIPGetWidth(decoded.get()) == target->width && RIPGetHeight(decoded.get()) == target->height
                         ? std::move(decoded)
                         : StretchTo(decoded.get(), target->width, target->height);
  decoded.reset();
  if (fitted) fitted = OrientImage(std::move(fitted), orientation);
  if (!fitted) {
    source.error = Wide("cannot be fitted to the model's limits: out of memory");
    return source;
  }
  source.image = std::move(fitted);
  return source;
}

RImagePtr FitImageToLimits(_RIMAGE* image, const RefImageConstraints& limits) {
  if (image == nullptr) return {};
  const std::optional<Size> target = FitSize(RIPGetWidth(image), RIPGetHeight(image), limits);
  if (!target) return {};
  return StretchTo(image, target->width, target->height);
}

RImagePtr RestoreImageSize(_RIMAGE* result, int width, int height) { return StretchTo(result, width, height); }

}  // namespace AITools
