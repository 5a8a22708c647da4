// The two peers that refuse a canary token: a service that knows another
// token (HTTP 401) and the URL of a port nobody listens on any more.
#pragma once

#include <ReferenceService.h>

#include <string>

namespace QelSecretTest {

class RefusingPeers {
 public:
  RefusingPeers() : m_other(OtherOptions()) {}

  // False, with `error` set, when a service does not start.
  bool Start(std::string& error) {
    if (m_other.Start() == 0) {
      error = m_other.LastError();
      return false;
    }
    QelService::ReferenceService gone({});
    if (gone.Start() == 0) {
      error = gone.LastError();
      return false;
    }
    m_closedUrl = gone.BaseUrl();
    return true;  // `gone` stops here: its port is closed from now on
  }

  std::string OtherTokenUrl() const { return m_other.BaseUrl(); }
  const std::string& ClosedUrl() const noexcept { return m_closedUrl; }

 private:
  static QelService::ReferenceService::Options OtherOptions() {
    QelService::ReferenceService::Options options;
    options.token = "another-token";
    return options;
  }

  QelService::ReferenceService m_other;
  std::string m_closedUrl;
};

}  // namespace QelSecretTest
