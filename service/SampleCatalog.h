// The sample catalogue document, built into the reference service.
#pragma once

#include <string_view>

namespace QelService {

// The text of service/catalog/sample-catalog.json as it was at build time.
std::string_view SampleCatalog() noexcept;

}  // namespace QelService
