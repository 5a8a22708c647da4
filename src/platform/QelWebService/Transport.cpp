/*
 * Holds the process-wide transport behind a mutex; GetTransport creates a CurlTransport on first
 * use unless SetTransport has installed another.
 */
#include <QelUtils/StringUtils.h>
#include <QelWebService/Transport.h>

#include <mutex>

#include "CurlTransport.h"

namespace QelWebService {
namespace {

struct TransportState {
  std::mutex mutex;
  std::shared_ptr<ITransport> transport;
};

TransportState& State() {
  static TransportState state;
  return state;
}

}  // namespace

const std::string* HttpResponse::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared ASCII case-insensitively, and the first match wins when a name
    // repeats.
    if (QelUtils::String::EqualsAsciiNoCase(key, name)) return &value;
  }
  return nullptr;
}

void SetTransport(std::shared_ptr<ITransport> transport) {
  TransportState& state = State();
  std::lock_guard lock(state.mutex);
  // Setting a null pointer makes the next GetTransport call create the default again.
  state.transport = std::move(transport);
}

std::shared_ptr<ITransport> GetTransport() {
  TransportState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.transport) state.transport = std::make_shared<CurlTransport>();
  return state.transport;
}

}  // namespace QelWebService
