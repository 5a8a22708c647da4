#include "aitools/JsonNumbers.h"

#include <cmath>
#include <limits>

namespace AITools {

double GetDoubleValue(const Json::Object& object, const QelStringT<wchar_t>& key, const double& fallback) {
  const Json* value = object.GetValue(key);
  if (value == nullptr || !value->IsDouble()) return fallback;
  return value->GetDouble();
}

int32_t DoubleToInt32(double value) noexcept {
  // A plain cast of NaN or an out-of-range double is undefined; the
  // service's numbers are not trusted to be in range.
  if (std::isnan(value)) return 0;
  constexpr double kLow = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (value <= kLow) return std::numeric_limits<int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);  // truncates toward zero
}

uint16_t DoubleToLow16(double value) noexcept {
  return static_cast<uint16_t>(static_cast<uint32_t>(DoubleToInt32(value)) & 0xFFFFu);
}

}  // namespace AITools
