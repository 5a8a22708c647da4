// What the library asks its host: the online-AI permission, the user-interface
// language and the running application. The host (the command-line tool,
// tests) may set each answer in code; otherwise the defaults come from the
// environment:
//   QELGENAI_ONLINE_AI  "0" refuses; anything else, or unset, allows
//   QELGENAI_LANG       a tag like "de-de" or a LANGID like 0x0407 (default 0x0409)
//   QELGENAI_APP        the application identifier (default "Marrowby")
//
//   QelHost::SetApplicationId(L"Tinselmoor");
//   QelString app = ApplicationInfo::Settings().GetApplicationId();
#pragma once

#include <QelPlatform/Export.h>
#include <QelPlatform/QelString.h>

#include <cstdint>
#include <optional>

#if defined(QELHOST_BUILD)
#define QELHOST_API QEL_EXPORT_SYMBOL
#else
#define QELHOST_API QEL_IMPORT_SYMBOL
#endif

namespace QelUtl {
QELHOST_API bool IsUserAllowedToUseOnlineAI();
}

// A user-interface language, as a Windows language identifier.
class QELHOST_API CGlbLang {
 public:
  explicit CGlbLang(uint16_t winLangId = 0x0409) noexcept : m_winLangId(winLangId) {}
  uint16_t GetWinLangID() const noexcept { return m_winLangId; }

 private:
  uint16_t m_winLangId;
};

class QELHOST_API IGLB_UILanguage {
 public:
  static IGLB_UILanguage& GetInst();
  virtual CGlbLang GetCurrentUILanguage() const = 0;

 protected:
  ~IGLB_UILanguage() = default;
};

class QELHOST_API IAppStartupInit {
 public:
  virtual QelString GetApplicationId() const = 0;

 protected:
  ~IAppStartupInit() = default;
};

namespace ApplicationInfo {
QELHOST_API IAppStartupInit& Settings();
}

// Setters for the host. std::nullopt returns to the environment's default.
// Thread-safe; a change shows at the next query.
namespace QelHost {
QELHOST_API void SetOnlineAIAllowed(std::optional<bool> allowed);
QELHOST_API void SetUILanguage(std::optional<uint16_t> winLangId);
QELHOST_API void SetApplicationId(std::optional<QelString> applicationId);
// Reads "de-de", "pt-BR", "0x0407" or "1031"; 0 when unknown.
QELHOST_API uint16_t LangIdFromText(const QelString& text);
}  // namespace QelHost
