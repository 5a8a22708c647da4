// The reference service's accounts, one per bearer token, in memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace QelService {

struct ServiceAccount {
  int64_t credits = 0;
  bool legalNoticeAccepted = false;
};

// Thread-safe.
class ServiceAccounts {
 public:
  void Set(const std::string& token, ServiceAccount account);
  // The token of the account that `presented` names, compared in constant
  // time per account; nullopt when none matches.
  std::optional<std::string> Authenticate(std::string_view presented) const;
  std::optional<ServiceAccount> Get(const std::string& token) const;
  // Records the acceptance; the account afterwards.
  std::optional<ServiceAccount> AcceptLegalNotice(const std::string& token);
  // Takes `cost` credits when the account has that many; the credits left,
  // or nullopt (nothing taken).
  std::optional<int64_t> Charge(const std::string& token, int64_t cost);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, ServiceAccount> m_accounts;
};

}  // namespace QelService
