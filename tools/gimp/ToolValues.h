// The three tools of the plug-in and the values a call of one takes.
#pragma once

#include <QelGenAI/EModelUseCase.h>

#include <cstddef>
#include <cstdint>

namespace QelGimp {

enum class Tool { Generate, Remix, RemoveBackground };

struct ToolInfo {
  Tool tool;
  const char* procedure;  // the procedure database's name
  const char* menuLabel;
  const char* title;  // the dialog's title and the progress text
  const char* blurb;
  AITools::EModelUseCase useCase;
  AITools::EModelUseCase debugUseCase;  // its models may be named too
};

inline constexpr ToolInfo kTools[] = {
    {Tool::Generate, "plug-in-qelgenai-generate", "_Generate...", "Generate",
     "Generate a picture from a prompt into a new layer", AITools::EModelUseCase::Generate,
     AITools::EModelUseCase::GenerateDebug},
    {Tool::Remix, "plug-in-qelgenai-remix", "_Remix...", "Remix",
     "Remix the drawable (or the selected part) after a prompt into a new layer", AITools::EModelUseCase::Remix,
     AITools::EModelUseCase::RemixDebug},
    {Tool::RemoveBackground, "plug-in-qelgenai-remove-background", "Remove _Background...", "Remove Background",
     "Copy the drawable (or the selected part) to a new layer whose mask hides the background",
     AITools::EModelUseCase::BackgroundRemoval, AITools::EModelUseCase::BackgroundRemovalDebug},
};

// The tool of a procedure name; null for none of ours.
const ToolInfo* FindTool(const char* procedure);

// Plain bytes, so GIMP can keep them between calls (gimp_set_data); texts
// are UTF-8, cut at a character boundary when too long.
struct ToolValues {
  char model[128] = "";  // internal name; empty: the service's first model for the tool
  char prompt[2048] = "";
  char negativePrompt[2048] = "";
  char aspectRatio[32] = "";  // "16:9"; empty: the model's first
  double strength = 0.5;
  double guidance = 7.5;
  int32_t seed = 0;
  int32_t randomSeed = 1;  // non-zero: a new seed for each call
};

// Copies `text` (null reads as empty) into a field of `size` bytes.
void SetTextImpl(char* field, size_t size, const char* text);
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  SetTextImpl(field, N, text);
}

}  // namespace QelGimp
