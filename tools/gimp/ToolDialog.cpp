#include "ToolDialog.h"

namespace QelGimp {

bool ShowToolDialog(const ToolInfo&, ToolValues&) { return true; }

}  // namespace QelGimp
