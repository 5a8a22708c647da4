/*
 * Fills the image constraints from a catalogue object: each reader sets its own fields, then the
 * shared min, max and scale factor, which become 0 when absent or not doubles.
 */
#include <QelGenAI/ImageConstraints.h>

#include "aitools/JsonNumbers.h"

namespace AITools {

void ImageConstraintsBase::ReadFromJson(const Json::Object& source) {
  min = DoubleToInt32(GetDoubleValue(source, L"min", 0));
  max = DoubleToInt32(GetDoubleValue(source, L"max", 0));
  scaleFactor = DoubleToInt32(GetDoubleValue(source, L"scale_factor", 0));
}

void RefImageConstraints::ReadFromJson(const Json::Object& source) {
  const Json* flag = source.GetValue(L"comp_influence");
  // Only a JSON bool true sets the flag; a string "true" or a number gives false.
  compInfluence = flag != nullptr && flag->IsBool() && flag->GetBool();
  ImageConstraintsBase::ReadFromJson(source);
}

void DestImageConstraints::ReadFromJson(const Json::Object& source) {
  // A non-empty object without a double "values" sets the field to 0, not its old value.
  const Json* aspect = source.GetValue(L"aspect_ratio");
  // Anything but an object counts as an empty one, which leaves the field
  // as it was.
  if (aspect != nullptr && aspect->IsObject() && aspect->GetObject().GetSize() != 0)
    aspectRatioValues = DoubleToLow16(GetDoubleValue(aspect->GetObject(), L"values", 0));
  ImageConstraintsBase::ReadFromJson(source);
}

}  // namespace AITools
