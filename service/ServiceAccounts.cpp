/*
 * Keeps each bearer token's account in a map under one mutex, which every method holds for its
 * whole run, so a check and the change it allows happen together. Authenticate finds the stored
 * token that a presented one matches; Get, AcceptLegalNotice and Charge then look that token up
 * directly and return nullopt for an unknown one.
 */
#include "ServiceAccounts.h"

namespace QelService {
namespace {

// Time depends on the lengths only, never on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  // Unequal lengths count as a mismatch from the start, and only the shared prefix is compared:
  // "abc" against "abcd" starts at 1 and stays unequal.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const size_t length = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

void ServiceAccounts::Set(const std::string& token, ServiceAccount account) {
  std::lock_guard lock(m_mutex);
  m_accounts.insert_or_assign(token, account);
}

std::optional<std::string> ServiceAccounts::Authenticate(std::string_view presented) const {
  std::lock_guard lock(m_mutex);
  std::optional<std::string> match;
  for (const auto& [token, account] : m_accounts) {
    // Every account is compared, even after a match, so the time taken does not reveal which
    // account matched.
    if (ConstantTimeEquals(token, presented) && !match) match = token;
  }
  return match;
}

std::optional<ServiceAccount> ServiceAccounts::Get(const std::string& token) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_accounts.find(token);
  if (it == m_accounts.end()) return std::nullopt;
  return it->second;
}

std::optional<ServiceAccount> ServiceAccounts::AcceptLegalNotice(const std::string& token) {
  std::lock_guard lock(m_mutex);
  const auto it = m_accounts.find(token);
  if (it == m_accounts.end()) return std::nullopt;
  it->second.legalNoticeAccepted = true;
  return it->second;
}

std::optional<int64_t> ServiceAccounts::Charge(const std::string& token, int64_t cost) {
  std::lock_guard lock(m_mutex);
  const auto it = m_accounts.find(token);
  // A negative cost is refused, and a zero cost returns the balance unchanged. With 10 credits,
  // cost 4 leaves 6 and cost 11 gives nullopt.
  if (it == m_accounts.end() || cost < 0 || it->second.credits < cost) return std::nullopt;
  it->second.credits -= cost;
  return it->second.credits;
}

}  // namespace QelService
