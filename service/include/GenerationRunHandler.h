// The image work behind the reference service's "GenAI/run".
//
//   QelService::ReferenceService service(options);
//   service.SetRunHandler(QelService::RunGenerationRequest);
//
// The service has already checked the token, the legal notice, the model,
// the need for a source image and the credits; this handler does the work
// the model stands for and encodes the result:
//   - the model's task: "task" of the catalogue entry ("GENERATE", "REMIX",
//     "BACKGROUND_REMOVAL", a "_DEBUG" twin counts as its plain use case);
//     without one, a model that takes no source image generates and one that
//     does ("needs_source" true) remixes;
//   - GENERATE paints an object on a background from "seed" and the prompt
//     texts, at "aspect_ratio" with the long side of "dest_img"."max"
//     (1024 when absent; at most kMaxGenerationLongSide);
//   - REMIX blends the source with a seeded variation by "strength";
//   - BACKGROUND_REMOVAL makes the background of the source transparent;
//   - "output_size" ([width, height], or one number for a square) resizes
//     the result; "output_format" ("png", "jpeg", "webp") picks the file
//     format, PNG by default.
// A source image that is not a PNG fails with "The source image cannot be
// read"; one past the model's "ref_img"."max" on its longest side, or past
// the decoder's limits (GenerationImage.h), with "The source image is too
// large", before its pixels are decoded. Deterministic: the same request gives
// the same bytes. Thread-safe (no shared state).
#pragma once

#include "ReferenceService.h"

namespace QelService {

inline constexpr int kMaxGenerationLongSide = 2048;

RunResult RunGenerationRequest(const RunRequest& request);

}  // namespace QelService
