// The service's reply envelope: {"success", "body", "error", "files"}.
// Internal to the command layer.
#pragma once

#include <QelPlatform/QelString.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QelWebService {

struct ReplyEnvelope {
  bool success = false;
  QelString body;
  QelString error;
  // (name, URL as sent) in key order; the URLs are not checked here.
  std::vector<std::pair<QelString, std::string>> files;

  // The envelope of a 200 reply; nullopt when the text is not UTF-8 JSON, not
  // an object, lacks a bool "success", or names a file with a non-string URL.
  static std::optional<ReplyEnvelope> Read(std::string_view utf8);
  // The "error" of a non-200 reply's envelope; nullopt when the text is no
  // envelope or its "error" is missing or empty.
  static std::optional<QelString> ReadError(std::string_view utf8);
};

}  // namespace QelWebService
