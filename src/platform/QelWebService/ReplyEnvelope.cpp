/*
 * Parses the service's JSON reply text: Read requires an object with a bool "success" and collects
 * body, error and file URLs, while ReadError extracts only the error text.
 */
#include "ReplyEnvelope.h"

#include <QelUtils/Json.h>

namespace QelWebService {
namespace {

std::optional<Json> ParseObject(std::string_view utf8) {
  Json value;
  QelString error;
  // The parse error text is discarded, and a value that is not an object, such as an array, also
  // counts as no envelope.
  if (!Json::ParseUtf8(utf8, value, error) || !value.IsObject()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ReplyEnvelope> ReplyEnvelope::Read(std::string_view utf8) {
  const std::optional<Json> parsed = ParseObject(utf8);
  if (!parsed) return std::nullopt;
  const Json::Object& object = parsed->GetObject();
  const Json* success = object.GetValue(L"success");
  if (success == nullptr || !success->IsBool()) return std::nullopt;

  ReplyEnvelope envelope;
  envelope.success = success->GetBool();
  envelope.body = object.GetStringOrEmpty(L"body");
  envelope.error = object.GetStringOrEmpty(L"error");
  if (const Json* files = object.GetValue(L"files"); files != nullptr && files->IsObject()) {
    for (const auto& [name, url] : files->GetObject()) {
      // A single non-string URL rejects the whole envelope rather than dropping that file; a
      // "files" value that is not an object is ignored.
      if (!url.IsString()) return std::nullopt;
      envelope.files.emplace_back(name, QelToUtf8(url.GetString()));
    }
  }
  return envelope;
}

std::optional<QelString> ReplyEnvelope::ReadError(std::string_view utf8) {
  const std::optional<Json> parsed = ParseObject(utf8);
  if (!parsed) return std::nullopt;
  QelString error = parsed->GetObject().GetStringOrEmpty(L"error");
  // An empty error string counts as no error.
  if (error.empty()) return std::nullopt;
  return error;
}

}  // namespace QelWebService
