// Json::Parse and Json::ParseUtf8 on hostile text: no crash, no undefined
// behaviour, bounded depth, and what parses writes out as text that parses
// back to the same value.
#include "FuzzText.h"

#include <QelUtils/Json.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Reads every member the way the library's callers do.
void Walk(const Json& value, int depth) {
  if (depth > Json::kMaxDepth + 1) std::abort();  // Parse promised to stop earlier
  if (value.IsObject()) {
    const Json::Object& object = value.GetObject();
    for (const auto& [key, member] : object) {
      (void)object.GetValue(key, -1);  // the int conversion of any member
      if (object.GetValue(key) != &member) std::abort();
      Walk(member, depth + 1);
    }
  } else if (value.IsArray()) {
    const Json::Array& array = value.GetArray();
    for (size_t i = 0; i < array.GetSize(); ++i) Walk(array[i], depth + 1);
  }
}

void CheckRoundTrip(const Json& value) {
  const std::string written = value.ToUtf8();
  Json reread;
  QelString error;
  if (!Json::ParseUtf8(written, reread, error)) {
    std::fprintf(stderr, "written text does not parse back: %s\n", written.substr(0, 200).c_str());
    std::abort();
  }
  if (reread.ToUtf8() != written) {
    std::fprintf(stderr, "written text changes when read back: %s\n", written.substr(0, 200).c_str());
    std::abort();
  }
}

void Check(bool parsed, const Json& value) {
  if (!parsed) {
    if (!value.IsNull()) std::abort();  // a failed parse leaves null
    return;
  }
  Walk(value, 0);
  CheckRoundTrip(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    Json value;
    QelString error;
    const bool parsed = Json::ParseUtf8(bytes, value, error);
    Check(parsed, value);
  }
  {
    Json value;
    QelString error;
    const bool parsed = Json::Parse(QelFuzz::WideFromFuzzBytes(data, size), value, error);
    Check(parsed, value);
  }
  return 0;
}
