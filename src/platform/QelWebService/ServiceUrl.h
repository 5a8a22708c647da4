// The base URL of the service and the URLs derived from it, read with
// libcurl's URL parser, as the transport reads them. Internal.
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

  // What makes two URLs the same origin.
  struct Origin {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case
    std::string port;    // explicit or the scheme's default
    bool operator==(const Origin&) const = default;
  };

 private:
  Origin m_parts;
  std::string m_origin;  // "scheme://host[:port]", the port only when the base gave one
  std::string m_prefix;  // the base's path without a trailing '/'
};

}  // namespace QelWebService
