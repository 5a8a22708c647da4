/*
 * Keeps one process-wide HostSettings behind one mutex. Every setter and the getter take that
 * lock, and the getter hands back a copy, so readers never hold the lock while they use the
 * values.
 */
#include "HostSettings.h"

#include <QelHost/HostQueries.h>

#include <mutex>

namespace QelHost {

namespace {

// Function-local statics are built on first use, so the lock and the settings exist whenever the
// first call comes.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

HostSettings& Settings() {
  static HostSettings settings;
  return settings;
}

}  // namespace

HostSettings GetHostSettings() {
  std::lock_guard guard(Lock());
  return Settings();
}

void SetOnlineAIAllowed(std::optional<bool> allowed) {
  std::lock_guard guard(Lock());
  Settings().onlineAIAllowed = allowed;
}

void SetUILanguage(std::optional<uint16_t> winLangId) {
  std::lock_guard guard(Lock());
  Settings().uiLanguage = winLangId;
}

void SetApplicationId(std::optional<QelString> applicationId) {
  std::lock_guard guard(Lock());
  Settings().applicationId = std::move(applicationId);
}

}  // namespace QelHost
