/*
 * Answers the application identifier. A value the host set in code wins, then a non-empty
 * QELGENAI_APP environment variable, then the fixed default, all through one function-local
 * instance.
 */
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>

#include "HostSettings.h"

namespace {

class AppStartupInit final : public IAppStartupInit {
 public:
  QelString GetApplicationId() const override {
    // GetHostSettings returns a copy, so moving the string out takes nothing from the stored
    // settings.
    if (auto applicationId = QelHost::GetHostSettings().applicationId) return std::move(*applicationId);
    const std::optional<std::string> env = SystemIO::Environment::Get("QELGENAI_APP");
    return env && !env->empty() ? QelFromUtf8(*env) : QelString(L"Marrowby");
  }
};

}  // namespace

namespace ApplicationInfo {

IAppStartupInit& Settings() {
  static AppStartupInit instance;
  return instance;
}

}  // namespace ApplicationInfo
