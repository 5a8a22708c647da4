// Image files of the tool: reading a source picture, writing results.
//
//   RImagePtr source = ReadImageFile("photo.jpg", error);
//   if (!source || !WriteImagePng(result.get(), "out.png")) Fail(error);
#pragma once

#include <TovRip/Rip.h>

#include <string>

namespace QelCli {

// Larger files are refused before they are read.
inline constexpr uint64_t kMaxImageFileBytes = uint64_t{256} << 20;

// A PNG, JPEG, WebP or GIF file decoded by the library; empty with a reason
// in `error` when the file cannot be read or decoded.
RImagePtr ReadImageFile(const std::string& path, std::string& error);

// `image` as PNG through the library's encoder. False when it cannot be
// encoded or written.
bool WriteImagePng(_RIMAGE* image, const std::string& path);

// An alpha image (type 99) as a greyscale PNG: opaque white, transparent
// black. False when it is no alpha image or cannot be written.
bool WriteMaskPng(_RIMAGE* alpha, const std::string& path);

// Splits the inline transparency of `image` (a generation result, still the
// caller's) into a mask with the library's ExtractAlphaIntoMaskedRIMAGE and
// writes the mask as WriteMaskPng does. False when the library cannot
// convert the image or the file cannot be written.
bool WriteMaskOfImage(_RIMAGE* image, const std::string& path);

}  // namespace QelCli
