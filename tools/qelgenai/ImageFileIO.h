// Image files of the tool: results and masks written without ever leaving a
// partial file or losing an existing one. (Source pictures are read by the
// library's ReadSourceImage.)
//
//   if (!WriteImagePng(result.get(), "out.png", force, error)) Fail(error);
#pragma once

#include <TovRip/Rip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QelCli {

// The path that stands for standard output.
inline constexpr const char* kStandardOutput = "-";

// `image` as PNG through the library's encoder; empty when it cannot be encoded.
std::vector<uint8_t> EncodePng(_RIMAGE* image);

// The inline transparency of `image` (a generation result, still the
// caller's), split off with the library's ExtractAlphaIntoMaskedRIMAGE, as a
// greyscale PNG: opaque white, transparent black. Empty when the library
// cannot convert the image.
std::vector<uint8_t> MaskPngOfImage(_RIMAGE* image);

// Writes `bytes` to `path` ("-": standard output) atomically: the old file
// stays whole until the new one is complete, and is only replaced when
// `replace`. False with the system's reason in `error`.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, bool replace, std::string& error);

// Keeps bytes that must not be lost (a paid result that could not be
// written) in a new owner-only PNG file in the temporary folder; its path,
// or "" with the reason in `error`.
std::string KeepInTemporaryFile(const std::vector<uint8_t>& bytes, std::string& error);

// WriteFileBytes of EncodePng(image) and of MaskPngOfImage(image).
bool WriteImagePng(_RIMAGE* image, const std::string& path, bool replace, std::string& error);
bool WriteMaskOfImage(_RIMAGE* image, const std::string& path, bool replace, std::string& error);

}  // namespace QelCli
