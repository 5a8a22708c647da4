#include <QelHost/HostQueries.h>

#include "HostSettings.h"

#include <cstdlib>
#include <cstring>

namespace QelUtl {

bool IsUserAllowedToUseOnlineAI() {
  if (const auto allowed = QelHost::GetHostSettings().onlineAIAllowed) return *allowed;
  const char* env = std::getenv("QELGENAI_ONLINE_AI");
  return env == nullptr || std::strcmp(env, "0") != 0;
}

}  // namespace QelUtl
