#include "CliContext.h"

#include <QelHost/HostQueries.h>
#include <QelWebService/ServiceSettings.h>

namespace QelCli {

bool ApplyGlobalOptions(const GlobalOptions& options) {
  QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
  // The options fall back to the same environment variables the layer
  // reads, so they always win; an empty --service really means none.
  settings.baseUrl = options.service;
  settings.token = options.token;
  QelWebService::SetServiceSettings(settings);
  if (!options.app.empty()) QelHost::SetApplicationId(Wide(options.app));
  if (!options.lang.empty()) {
    const uint16_t langId = QelHost::LangIdFromText(Wide(options.lang));
    if (langId == 0) {
      PrintError("unknown language: " + options.lang + " (use a tag like de-de or an identifier like 0x0407)");
      return false;
    }
    QelHost::SetUILanguage(langId);
  }
  return true;
}

void PrintError(const std::string& text) { std::fprintf(stderr, "qelgenai: %s\n", text.c_str()); }

void PrintError(const QelString& text) { PrintError(Narrow(text)); }

QelString Wide(const std::string& utf8) { return QelFromUtf8(utf8); }

std::string Narrow(const QelString& wide) { return QelToUtf8(wide); }

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace QelCli
