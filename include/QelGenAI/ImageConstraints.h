// The limits a model sets on its reference (source) and destination
// (result) images, read from the "ref_img" and "dest_img" objects of a
// catalogue entry.
//
//   AITools::RefImageConstraints ref;
//   ref.ReadFromJson(entry);          // never throws for any content
//   if (ref.compInfluence) ...
#pragma once

#include <QelGenAI/Export.h>
#include <QelUtils/Json.h>

#include <cstdint>

namespace AITools {

// Numbers are taken only from the JSON double alternative; any other
// alternative, or a missing key, reads as 0. Doubles are truncated toward
// zero into 32 bits; NaN gives 0 and values outside the range saturate.
struct QELGENAI_API ImageConstraintsBase {
  ImageConstraintsBase() = default;
  ImageConstraintsBase(const ImageConstraintsBase&) = default;
  ImageConstraintsBase& operator=(const ImageConstraintsBase&) = default;

  // Reads "min", "max" and "scale_factor" from `source`.
  virtual void ReadFromJson(const Json::Object& source);

  int32_t min = 0;
  int32_t max = 0;
  int32_t scaleFactor = 0;

 protected:
  // Not virtual: the records live by value inside Model and are never
  // deleted through this base, which the protected destructor enforces.
  ~ImageConstraintsBase() = default;
};

struct QELGENAI_API RefImageConstraints : ImageConstraintsBase {
  // "comp_influence" when it is a bool (false otherwise), then the base's
  // fields.
  void ReadFromJson(const Json::Object& source) override;

  bool compInfluence = false;
};

struct QELGENAI_API DestImageConstraints : ImageConstraintsBase {
  // When "aspect_ratio" is an object with at least one member, its "values"
  // (the low 16 bits of the saturated 32-bit number); otherwise the field is
  // left as it was. Then the base's fields.
  void ReadFromJson(const Json::Object& source) override;

  uint16_t aspectRatioValues = 0;
};

}  // namespace AITools
