// Helpers of the generation tests: a model record by name, source images
// with a known pattern, and encoded result files.
#pragma once

#include <QelGenAI/Model.h>
#include <QelUtils/Json.h>
#include <TovRip/Rip.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/PngEncoder.h"

namespace QelGenerationTest {

inline Json ParseJson(const std::string& utf8) {
  Json value;
  QelString error;
  EXPECT_TRUE(Json::ParseUtf8(utf8, value, error)) << QelToUtf8(error) << "\n" << utf8;
  return value;
}

// A catalogue record with just an internal name (and a caption that must
// never be sent in its place).
inline AITools::Model MakeModel(const std::string& internalName) {
  const Json entries =
      ParseJson(R"([{"internal_name": ")" + internalName + R"(", "caption": "Caption", "label": "Label"}])");
  std::map<QelString, AITools::Model> models;
  std::map<QelString, AITools::AspectRatio> dictionary;
  AITools::Model::Deserialize(entries.GetArray(), models, dictionary);
  return models.begin()->second;
}

// An opaque type-20 image with a gradient, so that changes show.
inline RImagePtr MakeSource(int width, int height) {
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, width, height, 0, 0, 2, nullptr, nullptr, nullptr));
  if (!image) return image;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = RIPGetImageDataPtr(image.get(), 0, y);
    for (int x = 0; x < width; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x * 255 / width);
      row[4 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[4 * x + 2] = 0x40;
      row[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

// The buffer of an image (colour rows), to see that nothing changed it.
inline std::vector<uint8_t> Pixels(_RIMAGE* image) {
  const uint8_t* start = RIPGetImageDataPtr(image, 0, 0);
  const size_t size = static_cast<size_t>(RIPGetBytesPerLine(image)) * static_cast<size_t>(RIPGetHeight(image));
  return std::vector<uint8_t>(start, start + size);
}

inline std::string PngFile(int width, int height) {
  RImagePtr image = MakeSource(width, height);
  AITools::PngData png = AITools::EncodeRIMAGEToPNG(image.get(), width, height);
  return std::string(reinterpret_cast<const char*>(png.Data()), png.Size());
}

// Width and height from a PNG's header.
inline std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24) return {0, 0};
  auto read = [&](size_t at) {
    return (uint32_t{static_cast<uint8_t>(png[at])} << 24) | (uint32_t{static_cast<uint8_t>(png[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(png[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(png[at + 3])};
  };
  return {read(16), read(20)};
}

inline const std::string kGenericError = "Generic Error: No error code from server available";

}  // namespace QelGenerationTest
