// Reading catalogue numbers. Only the JSON double alternative counts as a
// number here; integers, strings, bools and null give the fallback.
//
//   int32_t cost = AITools::DoubleToInt32(AITools::GetDoubleValue(entry, L"cost", 0));
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Json.h>

#include <cstdint>

namespace AITools {

// The double stored under `key`, or `fallback` when the key is absent or
// holds another alternative.
double GetDoubleValue(const Json::Object& object, const QelStringT<wchar_t>& key, const double& fallback);

// Truncates toward zero (2.9 -> 2, -2.5 -> -2). NaN gives 0; values beyond
// the int32 range saturate to its limits. Never undefined.
int32_t DoubleToInt32(double value) noexcept;

// The low 16 bits of DoubleToInt32(value): 70000 -> 4464.
uint16_t DoubleToLow16(double value) noexcept;

}  // namespace AITools
