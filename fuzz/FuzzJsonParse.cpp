// Json::Parse and Json::ParseUtf8 on hostile text: no crash, no undefined
// behaviour, bounded depth, what parses writes out as text that parses back
// to the same value, the UTF-8 reading agrees with a second, independent
// reader (RapidJSON's) on what is JSON and on what it holds, and the wide
// reading of the same text agrees with the UTF-8 one.
#include <QelUtils/Json.h>
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzText.h"

namespace {

[[noreturn]] void Disagree(const char* what, std::string_view text) {
  std::fprintf(stderr, "the two readers disagree: %s\ntext: %.*s\n", what,
               static_cast<int>(text.size() < 300 ? text.size() : 300), text.data());
  std::abort();
}

// A UTF-16 surrogate encoded as UTF-8 (ED A0..BF xx): what the other reader
// lets through for a \u escape of a lone low surrogate, which ours refuses.
bool HoldsSurrogate(const rapidjson::Value& string) {
  const auto* s = reinterpret_cast<const unsigned char*>(string.GetString());
  for (rapidjson::SizeType i = 0; i + 1 < string.GetStringLength(); ++i)
    if (s[i] == 0xED && s[i + 1] >= 0xA0) return true;
  return false;
}

// Differences the two readers are allowed: ours refuses nesting deeper than
// Json::kMaxDepth, escaped lone surrogates and numbers past the double
// range, which the other takes (the last as infinity or the largest double).
bool OursMayRefuse(const rapidjson::Value& root) {
  std::vector<std::pair<const rapidjson::Value*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    if (value->IsString() && HoldsSurrogate(*value)) return true;
    if (value->IsDouble() && !(std::fabs(value->GetDouble()) < std::numeric_limits<double>::max())) return true;
    if (value->IsArray()) {
      if (depth > Json::kMaxDepth) return true;
      for (const rapidjson::Value& element : value->GetArray()) stack.emplace_back(&element, depth + 1);
    } else if (value->IsObject()) {
      if (depth > Json::kMaxDepth) return true;
      for (const auto& member : value->GetObject()) {
        if (HoldsSurrogate(member.name)) return true;
        stack.emplace_back(&member.value, depth + 1);
      }
    }
  }
  return false;
}

// Same shape, same texts, same integers. Of a repeated key ours keeps the
// last value, one member.
void CompareValues(const Json& ours, const rapidjson::Value& theirs, std::string_view text) {
  std::vector<std::pair<const Json*, const rapidjson::Value*>> stack{{&ours, &theirs}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b->IsNull() || b->IsBool()) {
      if (b->IsNull() ? !a->IsNull() : (!a->IsBool() || a->GetBool() != b->GetBool())) Disagree("literal", text);
    } else if (b->IsNumber()) {
      if (!a->IsDouble()) Disagree("number alternative", text);
      // Whole numbers in 64 bits convert once, exactly rounded, in both.
      if (b->IsInt64() && a->GetDouble() != static_cast<double>(b->GetInt64())) Disagree("integer value", text);
      if (b->IsUint64() && a->GetDouble() != static_cast<double>(b->GetUint64())) Disagree("integer value", text);
    } else if (b->IsString()) {
      if (!a->IsString()) Disagree("string alternative", text);
      if (QelToUtf8(a->GetString()) != std::string_view(b->GetString(), b->GetStringLength()))
        Disagree("string value", text);
    } else if (b->IsArray()) {
      if (!a->IsArray() || a->GetArray().GetSize() != b->Size()) Disagree("array size", text);
      for (rapidjson::SizeType i = 0; i < b->Size(); ++i) stack.emplace_back(&a->GetArray()[i], &(*b)[i]);
    } else {
      if (!a->IsObject()) Disagree("object alternative", text);
      const Json::Object& object = a->GetObject();
      size_t distinct = 0;
      for (auto member = b->MemberBegin(); member != b->MemberEnd(); ++member) {
        const std::string_view name(member->name.GetString(), member->name.GetStringLength());
        bool repeatedLater = false;
        for (auto later = member + 1; later != b->MemberEnd() && !repeatedLater; ++later)
          repeatedLater = name == std::string_view(later->name.GetString(), later->name.GetStringLength());
        if (repeatedLater) continue;
        ++distinct;
        const Json* value = object.GetValue(QelFromUtf8(name));
        if (value == nullptr) Disagree("member missing", text);
        stack.emplace_back(value, &member->value);
      }
      if (object.GetSize() != distinct) Disagree("member count", text);
    }
  }
}

void CompareWithOtherReader(bool parsed, const Json& value, std::string_view text) {
  // Not its full-precision mode: that reads past a table of its own on long
  // mantissas. Doubles are not compared, integers are exact either way.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
  // The other reader takes a NUL for the end of the text; ours refuses it.
  if (text.find('\0') != std::string_view::npos) {
    if (parsed) Disagree("a text with NUL accepted", text);
    return;
  }
  rapidjson::Document theirs;
  rapidjson::MemoryStream stream(text.data(), text.size());
  theirs.ParseStream<kFlags, rapidjson::UTF8<>>(stream);
  if (theirs.HasParseError()) {
    // It refuses exponents far past the double range even on a zero
    // mantissa ("0e400"), which is still JSON.
    if (parsed && theirs.GetParseError() != rapidjson::kParseErrorNumberTooBig) Disagree("only ours accepts", text);
    return;
  }
  if (!parsed) {
    if (!OursMayRefuse(theirs)) Disagree("only the other accepts", text);
    return;
  }
  CompareValues(value, theirs, text);
}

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
  Json fromUtf8;
  QelString error;
  const bool parsedUtf8 = Json::ParseUtf8(bytes, fromUtf8, error);
  Check(parsedUtf8, fromUtf8);
  CompareWithOtherReader(parsedUtf8, fromUtf8, bytes);

  Json fromWide;
  const bool parsedWide = Json::Parse(QelFuzz::WideFromFuzzBytes(data, size), fromWide, error);
  Check(parsedWide, fromWide);
  // Valid UTF-8 without raw units is the same text in both readings.
  QelString wide;
  if (bytes.find('\xFF') == std::string_view::npos && QelTryFromUtf8(bytes, wide)) {
    if (parsedWide != parsedUtf8) Disagree("the UTF-8 and the wide reading", bytes);
    if (parsedWide && fromWide.ToUtf8() != fromUtf8.ToUtf8()) Disagree("the UTF-8 and the wide values", bytes);
  }
  return 0;
}
