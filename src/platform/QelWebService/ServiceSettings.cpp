/*
 * Builds service settings from QELGENAI_ environment variables and keeps one process-wide copy,
 * which is read from the environment on the first GetServiceSettings call unless
 * SetServiceSettings stored one earlier.
 */
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace QelWebService {
namespace {

std::optional<std::string> ReadVariable(const char* name) {
  std::optional<std::string> value = SystemIO::Environment::Get(name);
  // A variable set to an empty string is treated as unset, so the default stays.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// "10", "2.5": non-negative seconds. Anything else leaves the default.
void ReadSeconds(const char* name, std::chrono::milliseconds& target) {
  const std::optional<std::string> text = ReadVariable(name);
  if (!text) return;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  // Rejects text with trailing characters, infinities, NaN, negative values and anything above one
  // year (86400 * 365 seconds), leaving the target untouched.
  if (end == text->c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400.0 * 365) return;
  // Rounds to whole milliseconds: "2.5" gives 2500 ms, and "0.0004" gives 0.
  target = std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000.0)));
}

struct SettingsState {
  std::mutex mutex;
  std::optional<ServiceSettings> settings;
};

SettingsState& State() {
  static SettingsState state;
  return state;
}

}  // namespace

ServiceSettings ServiceSettings::FromEnvironment() {
  ServiceSettings settings;
  if (auto url = ReadVariable("QELGENAI_SERVICE_URL")) settings.baseUrl = *url;
  if (auto token = ReadVariable("QELGENAI_TOKEN")) settings.token = *token;
  ReadSeconds("QELGENAI_CONNECT_TIMEOUT", settings.connectTimeout);
  ReadSeconds("QELGENAI_TIMEOUT", settings.requestTimeout);
  ReadSeconds("QELGENAI_CACHE_TTL", settings.cacheTtl);
  if (auto proxy = ReadVariable("QELGENAI_PROXY")) settings.proxy = *proxy;
  if (auto bundle = ReadVariable("QELGENAI_CA_BUNDLE")) settings.caBundle = *bundle;
  return settings;
}

void SetServiceSettings(ServiceSettings settings) {
  SettingsState& state = State();
  std::lock_guard lock(state.mutex);
  state.settings = std::move(settings);
}

ServiceSettings GetServiceSettings() {
  SettingsState& state = State();
  std::lock_guard lock(state.mutex);
  // Filled lazily under the lock, so concurrent first calls read the environment only once, and
  // later environment changes are not seen.
  if (!state.settings) state.settings = ServiceSettings::FromEnvironment();
  return *state.settings;
}

}  // namespace QelWebService
