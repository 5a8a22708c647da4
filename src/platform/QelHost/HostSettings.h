// The answers the host has set in code, guarded for any thread. Internal.
#pragma once

#include <QelPlatform/QelString.h>

#include <cstdint>
#include <optional>

namespace QelHost {

struct HostSettings {
  std::optional<bool> onlineAIAllowed;
  std::optional<uint16_t> uiLanguage;
  std::optional<QelString> applicationId;
};

// A copy of the current settings, taken under the lock.
HostSettings GetHostSettings();

}  // namespace QelHost
