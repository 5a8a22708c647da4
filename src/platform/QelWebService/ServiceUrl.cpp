#include "ServiceUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace QelWebService {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;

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

// `text` read as a URL, relative to `base` when one is given; null when
// it is none.
UrlHandle ReadUrl(std::string_view text, CURLU* base = nullptr) {
  UrlHandle url(base != nullptr ? curl_url_dup(base) : curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

// One part of a URL; nullopt when the URL has none.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, flags);
  const CurlText text(raw);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK || !text) return std::nullopt;
  return std::string(text.get());
}

// The origin of an http(s) URL without user info; nullopt for any other.
std::optional<ServiceUrl::Origin> OriginOf(CURLU* url) {
  std::optional<std::string> scheme = Part(url, CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  if (Part(url, CURLUPART_USER) || Part(url, CURLUPART_PASSWORD) || Part(url, CURLUPART_OPTIONS)) {
    return std::nullopt;
  }
  std::optional<std::string> host = Part(url, CURLUPART_HOST);
  std::optional<std::string> port = Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !port) return std::nullopt;
  return ServiceUrl::Origin{std::move(*scheme), LowerCase(*host), std::move(*port)};
}

std::string PercentEncode(std::string_view text) {
  // Everything but unreserved characters is encoded.
  const CurlText encoded(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!encoded) throw std::bad_alloc();
  return encoded.get();
}

}  // namespace

std::optional<ServiceUrl> ServiceUrl::Parse(std::string_view url) {
  if (url.empty() || HasUnsafeCharacters(url) || url.find_first_of("?#") != std::string_view::npos) {
    return std::nullopt;
  }
  const UrlHandle parsed = ReadUrl(url);
  if (!parsed) return std::nullopt;
  std::optional<Origin> origin = OriginOf(parsed.get());
  const std::optional<std::string> host = Part(parsed.get(), CURLUPART_HOST);
  const std::optional<std::string> path = Part(parsed.get(), CURLUPART_PATH);
  if (!origin || !host || !path) return std::nullopt;
  ServiceUrl base;
  base.m_origin = origin->scheme + "://" + *host;
  if (Part(parsed.get(), CURLUPART_PORT)) base.m_origin += ":" + origin->port;
  base.m_prefix = *path;
  while (!base.m_prefix.empty() && base.m_prefix.back() == '/') base.m_prefix.pop_back();
  base.m_parts = std::move(*origin);
  return base;
}

std::string ServiceUrl::CommandUrl(std::string_view command, std::string_view request) const {
  return m_origin + m_prefix + "/v1/" + PercentEncode(command) + "/" + PercentEncode(request);
}

std::optional<std::string> ServiceUrl::ResolveFile(std::string_view url) const {
  if (url.empty() || HasUnsafeCharacters(url)) return std::nullopt;
  // A relative path such as "files/3f2a" lies below the base.
  const UrlHandle base = ReadUrl(m_origin + m_prefix + "/");
  if (!base) return std::nullopt;
  const UrlHandle resolved = ReadUrl(url, base.get());
  if (!resolved) return std::nullopt;
  if (OriginOf(resolved.get()) != m_parts) return std::nullopt;
  const std::optional<std::string> path = Part(resolved.get(), CURLUPART_PATH);
  if (!path) return std::nullopt;
  // Built on the base's own origin: the token goes nowhere else.
  std::string out = m_origin + *path;
  if (const std::optional<std::string> query = Part(resolved.get(), CURLUPART_QUERY)) out += "?" + *query;
  return out;
}

}  // namespace QelWebService
