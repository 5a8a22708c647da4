// One call of a tool on an image: the service call first, on a worker
// thread, then every change to the image as one undo step.
#pragma once

#include <QelGenAI/GenerateUtils.h>
#include <libgimp/gimp.h>

#include <string>

#include "ToolValues.h"

namespace QelGimp {

struct ToolOutcome {
  gint32 layer = -1;  // the new layer; -1 on failure
  std::string error;  // the service's or the library's words on failure
};

// The library's catalogue and generations.
AITools::GenerateUtils& Utils();

// Why the catalogue offers `tool` no model: the library's reason, or that
// the service lists none for it.
std::string NoModelsText(const ToolInfo& tool);

ToolOutcome RunTool(const ToolInfo& tool, gint32 image, gint32 drawable, const ToolValues& values);

}  // namespace QelGimp
