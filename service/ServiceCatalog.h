// The catalogue document the reference service hands out, with its models
// indexed by internal name for "run".
#pragma once

#include <QelUtils/Json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace QelService {

class ServiceCatalog {
 public:
  // Nullopt (and `error` set) when the text is not a JSON object whose
  // "models" is an array.
  static std::optional<ServiceCatalog> Load(std::string text, std::string& error);

  // The document as read, sent as the body of "list".
  const std::string& GetText() const noexcept { return m_text; }
  // The model entry with that "internal_name", or nullptr.
  const Json::Object* FindModel(const QelString& internalName) const;
  // A model's "cost", truncated toward zero; negative or absent gives 0.
  static int64_t CostOf(const Json::Object& model);

 private:
  std::string m_text;
  std::map<QelString, Json::Object> m_models;
};

}  // namespace QelService
