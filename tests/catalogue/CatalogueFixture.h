// A fresh GenerateUtils per test, talking to a scripted transport, in the
// application "Marrowby" with online AI allowed.
#pragma once

#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedTransport.h"

namespace CatalogueTest {

using AITools::EModelUseCase;
using AITools::GenerateUtils;
using AITools::Model;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;

// A reply body: models A, B, C and D (D listed under no use case), the
// aspect-ratio dictionary, and `useCaseModels` as the "usecase_models" member.
inline std::string Catalogue(const std::string& useCaseModels) {
  return R"({"aspect_ratio_dictionary":{
      "wide":{"display_name":"Wide","numerator":"16","denominator":"9"},
      "numbers":{"numerator":16,"denominator":9}},
    "models":[
      {"internal_name":"A","caption":"Model A","cost":2,"aspect_ratios":["wide","numbers","unknown"]},
      {"internal_name":"B","aspect_ratios":[]},
      {"internal_name":"C","aspect_ratios":[]},
      {"internal_name":"D","aspect_ratios":[]}],
    "usecase_models":)" +
         useCaseModels + "}";
}

// The internal names of `models`, joined with ','.
inline std::string Names(const std::vector<const Model*>& models) {
  std::string names;
  for (const Model* model : models) {
    if (!names.empty()) names += ',';
    names += model == nullptr ? std::string("(null)") : QelToUtf8(model->GetInternalName());
  }
  return names;
}

class CatalogueFixture : public ::testing::Test {
 protected:
  CatalogueFixture() {
    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    Singleton::ReleaseInstance(false);
  }
  ~CatalogueFixture() override {
    Singleton::ReleaseInstance(false);
    QelHost::SetOnlineAIAllowed(std::nullopt);
    QelHost::SetApplicationId(std::nullopt);
  }

  // Scripts every "list" with a successful reply carrying `body`.
  void ServeList(const std::string& body) { m_transport->Reply("GenAI", "list", QelTest::Envelope::Success(body)); }
  size_t ListCount() const { return m_transport->Count("GenAI", "list"); }
  static GenerateUtils& Service() { return Singleton::GetInstance(); }

  QelTest::ScopedScriptedTransport m_transport;
};

}  // namespace CatalogueTest
