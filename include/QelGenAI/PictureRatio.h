// The record of one picture ratio (struct AspectRatio) in the catalogue: the
// shared dictionary of the catalogue and each model's own list use it.
//
//   AITools::AspectRatio wide{L"{\"en\": \"Wide\"}", L"16:9"};
//   QelString shown = wide.displayName;
#pragma once

#include <QelPlatform/QelString.h>

namespace AITools {

// A plain value, copied and moved member by member.
struct AspectRatio {
  // In the catalogue's dictionary: the multi-language text as the service
  // sent it. In a model's list: that text resolved for the user-interface
  // language that was current when the list was read.
  QelStringT<wchar_t> displayName;
  // "numerator:denominator", e.g. "16:9".
  QelStringT<wchar_t> ratio;
};

}  // namespace AITools
