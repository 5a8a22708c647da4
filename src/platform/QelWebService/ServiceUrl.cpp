#include "ServiceUrl.h"

#include <algorithm>

namespace QelWebService {
namespace {

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// Control characters, blanks, backslashes and non-ASCII bytes have no place
// in a URL we send.
bool HasUnsafeCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || c == '\\';
  });
}

bool IsUnreserved(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

}  // namespace

std::optional<ServiceUrl::Parts> ServiceUrl::Split(std::string_view url) {
  if (url.empty() || HasUnsafeCharacters(url)) return std::nullopt;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  Parts parts;
  parts.scheme = LowerCase(url.substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  const std::string_view afterScheme = url.substr(schemeEnd + 3);
  const size_t authorityEnd = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
  const std::string_view authority = afterScheme.substr(0, authorityEnd);
  parts.rest = std::string(afterScheme.substr(authorityEnd));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {  // IPv6 literal
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.size() > 5) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  parts.host = LowerCase(host);
  if (port.empty()) {
    parts.port = parts.scheme == "https" ? "443" : "80";
  } else {
    const size_t digits = std::min(port.find_first_not_of('0'), port.size() - 1);  // "080" is port 80
    parts.port = std::string(port.substr(digits));
  }
  return parts;
}

std::optional<ServiceUrl> ServiceUrl::Parse(std::string_view url) {
  std::optional<Parts> parts = Split(url);
  if (!parts) return std::nullopt;
  if (parts->rest.find_first_of("?#") != std::string::npos) return std::nullopt;
  ServiceUrl base;
  const size_t schemeEnd = url.find("://");
  base.m_origin = std::string(url.substr(0, url.size() - parts->rest.size()));
  base.m_origin.replace(0, schemeEnd, parts->scheme);
  base.m_prefix = parts->rest;
  while (!base.m_prefix.empty() && base.m_prefix.back() == '/') base.m_prefix.pop_back();
  base.m_parts = std::move(*parts);
  return base;
}

std::string ServiceUrl::CommandUrl(std::string_view command, std::string_view request) const {
  return m_origin + m_prefix + "/v1/" + PercentEncode(command) + "/" + PercentEncode(request);
}

std::optional<std::string> ServiceUrl::ResolveFile(std::string_view url) const {
  if (url.empty() || HasUnsafeCharacters(url)) return std::nullopt;
  if (url.starts_with("//")) {  // scheme-relative: an absolute URL in disguise
    const std::string absolute = m_parts.scheme + ":" + std::string(url);
    return ResolveFile(absolute);
  }
  if (url.front() == '/') return m_origin + std::string(url);
  const size_t colon = url.find(':');
  const size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::optional<Parts> parts = Split(url);
    if (!parts || parts->scheme != m_parts.scheme || parts->host != m_parts.host || parts->port != m_parts.port) {
      return std::nullopt;
    }
    return m_origin + parts->rest;
  }
  // A relative path such as "files/3f2a": below the base.
  return m_origin + m_prefix + "/" + std::string(url);
}

}  // namespace QelWebService
