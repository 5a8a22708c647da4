/*
 * Answers the user-interface language: the host's value first, then QELGENAI_LANG read by
 * LangIdFromText, and US English when the variable is unset. One static instance serves every
 * call.
 */
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>

#include "HostSettings.h"

namespace {

constexpr uint16_t kEnglishUS = 0x0409;

class UILanguage final : public IGLB_UILanguage {
 public:
  CGlbLang GetCurrentUILanguage() const override {
    if (const auto langId = QelHost::GetHostSettings().uiLanguage) return CGlbLang(*langId);
    const std::optional<std::string> env = SystemIO::Environment::Get("QELGENAI_LANG");
    if (!env) return CGlbLang(kEnglishUS);
    // An unreadable setting falls back to the default rather than to 0.
    const uint16_t langId = QelHost::LangIdFromText(QelFromUtf8(*env));
    return CGlbLang(langId != 0 ? langId : kEnglishUS);
  }
};

}  // namespace

IGLB_UILanguage& IGLB_UILanguage::GetInst() {
  static UILanguage instance;
  return instance;
}
