/*
 * The online-AI permission: a value set by the host wins; otherwise only an environment value of
 * exactly "0" refuses.
 */
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>

#include "HostSettings.h"

namespace QelUtl {

bool IsUserAllowedToUseOnlineAI() {
  if (const auto allowed = QelHost::GetHostSettings().onlineAIAllowed) return *allowed;
  const std::optional<std::string> env = SystemIO::Environment::Get("QELGENAI_ONLINE_AI");
  return !env || *env != "0";
}

}  // namespace QelUtl
