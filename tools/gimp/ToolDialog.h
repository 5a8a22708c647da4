// The dialog of a tool (GTK 2, GIMP's widgets).
#pragma once

#include "ToolValues.h"

namespace QelGimp {

// Shows the dialog filled with `values`; true and `values` updated when the
// user chose OK.
bool ShowToolDialog(const ToolInfo& tool, ToolValues& values);

}  // namespace QelGimp
