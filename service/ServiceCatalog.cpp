/*
 * Parses the catalogue once, keeps its text as read for listing, and indexes each model object by
 * its "internal_name", so later lookups and cost reads need no further parsing.
 */
#include "ServiceCatalog.h"

#include <cmath>

namespace QelService {

std::optional<ServiceCatalog> ServiceCatalog::Load(std::string text, std::string& error) {
  Json document;
  QelString parseError;
  if (!Json::ParseUtf8(text, document, parseError)) {
    error = "the catalogue is not JSON: " + QelToUtf8(parseError);
    return std::nullopt;
  }
  const Json* models = document.IsObject() ? document.GetObject().GetValue(L"models") : nullptr;
  if (models == nullptr || !models->IsArray()) {
    error = "the catalogue has no \"models\" array";
    return std::nullopt;
  }
  ServiceCatalog catalog;
  for (const Json& entry : models->GetArray()) {
    // Entries that are not objects, or that lack a string "internal_name", are skipped without
    // error; a repeated name keeps the later entry.
    if (!entry.IsObject()) continue;
    const Json* name = entry.GetObject().GetValue(L"internal_name");
    if (name != nullptr && name->IsString()) catalog.m_models.insert_or_assign(name->GetString(), entry.GetObject());
  }
  catalog.m_text = std::move(text);
  return catalog;
}

const Json::Object* ServiceCatalog::FindModel(const QelString& internalName) const {
  const auto it = m_models.find(internalName);
  return it == m_models.end() ? nullptr : &it->second;
}

int64_t ServiceCatalog::CostOf(const Json::Object& model) {
  const Json* cost = model.GetValue(L"cost");
  if (cost == nullptr || !cost->IsDouble()) return 0;
  const double value = cost->GetDouble();
  if (!std::isfinite(value) || value <= 0) return 0;
  // NaN, infinities, zero and negatives give 0, values from 10^15 up are capped there, and the
  // rest truncate, so 2.9 costs 2.
  return value >= 1e15 ? int64_t{1000000000000000} : static_cast<int64_t>(value);
}

}  // namespace QelService
