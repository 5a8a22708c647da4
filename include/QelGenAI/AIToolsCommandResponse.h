// The result of one generation, returned by value; the host owns it and the
// image in it from then on.
//
//   AITools::AIToolsCommandResponse result = utils.ApplyAlgorithm(params, source);
//   if (result.image) Show(result.image.get(), result.credits);
//   else Report(result.message);
#pragma once

#include <QelPlatform/QelString.h>
#include <TovRip/Rip.h>

#include <memory>

namespace AITools {

struct AIToolsCommandResponse {
  // The generated image; empty unless the generation completed and its
  // file decoded.
  std::unique_ptr<_RIMAGE, CleanupRImage> image;
  // "credits" of the reply's body; -1 when the body has none; 0 when
  // nothing was sent.
  int credits = 0;
  // "Success", the service's error text, a generic error text, or empty
  // when nothing was sent.
  QelStringT<wchar_t> message;
};

}  // namespace AITools
