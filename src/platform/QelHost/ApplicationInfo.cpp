#include <QelHost/HostQueries.h>

#include "HostSettings.h"

#include <cstdlib>

namespace {

class AppStartupInit final : public IAppStartupInit {
 public:
  QelString GetApplicationId() const override {
    if (auto applicationId = QelHost::GetHostSettings().applicationId) return std::move(*applicationId);
    const char* env = std::getenv("QELGENAI_APP");
    return env != nullptr && env[0] != 0 ? QelFromUtf8(env) : QelString(L"Marrowby");
  }
};

}  // namespace

namespace ApplicationInfo {

IAppStartupInit& Settings() {
  static AppStartupInit instance;
  return instance;
}

}  // namespace ApplicationInfo
