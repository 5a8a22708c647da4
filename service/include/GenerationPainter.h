// The reference service's image work for "run": small, deterministic
// stand-ins for the three kinds of model, so that a client sees real,
// decodable pictures that depend on what it sent.
//
//   GenerationPrompt prompt{"a red ball on blue", "", 42};
//   std::optional<GenerationImage> picture = PaintGeneration(prompt, 1024, 576);
//
// The same inputs always give the same pixels. Nothing here throws except
// for allocation failure; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "GenerationImage.h"

namespace QelService {

struct GenerationPrompt {
  std::string prompt;          // UTF-8; colour words steer the picture
  std::string negativePrompt;  // UTF-8; colour words here are avoided
  uint64_t seed = 0;
};

// The long side of a picture and a ratio text like "16:9" give its size:
// the long side stays `longSide`, the short side follows the ratio (at
// least 1). A ratio that does not read as two positive numbers, or is more
// extreme than 16 to 1, counts as 1:1.
struct GenerationSize {
  int width = 0;
  int height = 0;
};
GenerationSize SizeForAspectRatio(std::string_view ratio, int longSide) noexcept;

// An object on a simple background, at the given size; nullopt when the
// size is not allowed (GenerationImage::Make).
std::optional<GenerationImage> PaintGeneration(const GenerationPrompt& prompt, int width, int height);

// The source blended with a seeded variation of the same size: `strength`
// 0 keeps the source, 1 gives the variation (clamped to 0..1). The source's
// alpha is kept.
std::optional<GenerationImage> RemixGeneration(const GenerationImage& source, const GenerationPrompt& prompt,
                                               double strength);

// The source with a soft alpha: pixels close to the background colour
// (estimated from the image border) become transparent.
GenerationImage RemoveGenerationBackground(const GenerationImage& source);

}  // namespace QelService
