// The base URL of the service and the URLs derived from it. Internal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace QelWebService {

class ServiceUrl {
 public:
  // "http(s)://host[:port][/prefix]" without user info, query, fragment,
  // blanks or control characters; nullopt otherwise.
  static std::optional<ServiceUrl> Parse(std::string_view url);

  // "{base}/v1/{command}/{request}", names percent-encoded where needed.
  std::string CommandUrl(std::string_view command, std::string_view request) const;
  // A returned file's URL from a reply: a path (resolved against the base)
  // or an absolute URL with the base's scheme, host and port. Anything else
  // gives nullopt, so that nothing (and no token) goes to another origin.
  std::optional<std::string> ResolveFile(std::string_view url) const;

 private:
  struct Parts {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string port;    // explicit or the scheme's default
    std::string rest;    // path, query and fragment as written
  };
  static std::optional<Parts> Split(std::string_view url);

  Parts m_parts;
  std::string m_origin;  // "scheme://host[:port]" as the base wrote it
  std::string m_prefix;  // the base's path without a trailing '/'
};

}  // namespace QelWebService
