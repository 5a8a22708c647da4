#include <QelWebService/Transport.h>

#include "CurlTransport.h"

#include <algorithm>
#include <cctype>
#include <mutex>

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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

const std::string* HttpResponse::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return &value;
  }
  return nullptr;
}

void SetTransport(std::shared_ptr<ITransport> transport) {
  TransportState& state = State();
  std::lock_guard lock(state.mutex);
  state.transport = std::move(transport);
}

std::shared_ptr<ITransport> GetTransport() {
  TransportState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.transport) state.transport = std::make_shared<CurlTransport>();
  return state.transport;
}

}  // namespace QelWebService
