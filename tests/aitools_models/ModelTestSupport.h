// Small helpers for the model-record tests: parsing catalogue snippets and
// pinning the user-interface language for one test.
#pragma once

#include <QelGenAI/Model.h>
#include <QelGenAI/PictureRatio.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/Json.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string_view>

namespace QelModelTest {

using Models = std::map<QelString, AITools::Model>;
using Dictionary = std::map<QelString, AITools::AspectRatio>;

inline Json Parse(std::string_view utf8) {
  Json value;
  QelString error;
  EXPECT_TRUE(Json::ParseUtf8(utf8, value, error)) << QelToUtf8(error) << "\n" << utf8;
  return value;
}

inline Json::Array ParseArray(std::string_view utf8) { return Parse(utf8).GetArray(); }
inline Json::Object ParseObject(std::string_view utf8) { return Parse(utf8).GetObject(); }

// Sets the user-interface language and returns to the default afterwards.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(uint16_t winLangId) { QelHost::SetUILanguage(winLangId); }
  ~ScopedLanguage() { QelHost::SetUILanguage(std::nullopt); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};

constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kGerman = 0x0407;

// A dictionary as the catalogue download leaves it: display names still
// multi-language texts.
inline Dictionary SampleDictionary() {
  return {
      {L"wide", {L"{\"en\": \"Wide\", \"de\": \"Breit\"}", L"16:9"}},
      {L"square", {L"{\"en\": \"Square\", \"de\": \"Quadrat\"}", L"1:1"}},
  };
}

inline std::vector<QelString> Ratios(const AITools::Model& model) {
  std::vector<QelString> ratios;
  for (const AITools::AspectRatio& r : model.GetAspectRatioList()) ratios.push_back(r.ratio);
  return ratios;
}

}  // namespace QelModelTest
