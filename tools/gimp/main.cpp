// qelgenai for GIMP 2.10: Filters > Generative > Generate, Remix and Remove
// Background, one plug-in registering three procedures.
#include <gegl.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ToolDialog.h"
#include "ToolRun.h"
#include "ToolValues.h"

namespace {

using QelGimp::ToolInfo;
using QelGimp::ToolValues;

// libgimp's records take non-const texts that it only reads.
constexpr GimpParamDef Arg(GimpPDBArgType type, const char* name, const char* description) {
  return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// Each procedure's arguments after RUN-MODE, IMAGE and DRAWABLE, in order.
constexpr GimpParamDef kLeadingArgs[] = {
    Arg(GIMP_PDB_INT32, "run-mode",
        "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }"),
    Arg(GIMP_PDB_IMAGE, "image", "Input image"),
    Arg(GIMP_PDB_DRAWABLE, "drawable", "Input drawable (the source of Remix and Remove Background)"),
};
// The model argument is shared by all three tools and always comes right after the leading
// arguments.
constexpr GimpParamDef kModelArg =
    Arg(GIMP_PDB_STRING, "model", "Internal name of the model; empty: the service's first for the tool");
constexpr GimpParamDef kPromptArgs[] = {
    Arg(GIMP_PDB_STRING, "prompt", "What the picture shows"),
    Arg(GIMP_PDB_STRING, "negative-prompt", "What the picture must not show"),
    Arg(GIMP_PDB_STRING, "aspect-ratio", "Aspect ratio such as 16:9; empty: the model's first"),
};
constexpr GimpParamDef kStrengthArg =
    Arg(GIMP_PDB_FLOAT, "strength", "How far the remix departs from the source (0..1)");
constexpr GimpParamDef kSeedArgs[] = {
    Arg(GIMP_PDB_FLOAT, "guidance", "Guidance scale: how closely the model follows the prompt"),
    Arg(GIMP_PDB_INT32, "seed", "Seed of the generation (0..2147483647)"),
    Arg(GIMP_PDB_INT32, "random-seed", "Non-zero: a random seed instead of the one given"),
};
// The single return value matches `values[1]` that Run sets on success.
constexpr GimpParamDef kReturn[] = {Arg(GIMP_PDB_LAYER, "layer", "The new layer")};

// Builds the argument layout from fixed pieces in this order: three leading arguments, the model,
// then, except for Remove Background, the prompt group, strength for Remix only, and guidance,
// seed and random-seed. That gives 10 arguments for Generate, 11 for Remix and 4 for Remove
// Background, and ReadArgs relies on the same order.
std::vector<GimpParamDef> ArgsOf(const ToolInfo& tool) {
  std::vector<GimpParamDef> args(std::begin(kLeadingArgs), std::end(kLeadingArgs));
  args.push_back(kModelArg);
  if (tool.tool == QelGimp::Tool::RemoveBackground) return args;
  args.insert(args.end(), std::begin(kPromptArgs), std::end(kPromptArgs));
  if (tool.tool == QelGimp::Tool::Remix) args.push_back(kStrengthArg);
  args.insert(args.end(), std::begin(kSeedArgs), std::end(kSeedArgs));
  return args;
}

void Query() {
  for (const ToolInfo& tool : QelGimp::kTools) {
    std::vector<GimpParamDef> args = ArgsOf(tool);
    // "RGB*, GRAY*" offers the procedures on RGB and greyscale images, with or without alpha.
    gimp_install_procedure(tool.procedure, tool.blurb,
                           "Runs a model of the online generative service configured by QELGENAI_SERVICE_URL and "
                           "QELGENAI_TOKEN (in GIMP's environment or a file in the profile's environ folder). "
                           "Everything the call changes is one undo step.",
                           "QelGenAI", "QelGenAI", "2026", tool.menuLabel, "RGB*, GRAY*", GIMP_PLUGIN,
                           static_cast<gint>(args.size()), G_N_ELEMENTS(kReturn), args.data(), kReturn);
    // All three procedures appear together under Filters > Generative.
    gimp_plugin_menu_register(tool.procedure, "<Image>/Filters/Generative");
  }
}

// Reads the non-interactive arguments by their names; false when one has
// the wrong type or is missing.
bool ReadArgs(const ToolInfo& tool, gint count, const GimpParam* params, ToolValues& values) {
  const std::vector<GimpParamDef> args = ArgsOf(tool);
  // Only an exact count is accepted; for example, Remix must get all 11 arguments.
  if (count != static_cast<gint>(args.size())) return false;
  // Reading starts after run-mode, image and drawable, which Run reads itself.
  for (size_t i = std::size(kLeadingArgs); i < args.size(); ++i) {
    const GimpParam& param = params[i];
    // One mismatched type rejects the whole call, and the partly filled values are discarded.
    if (param.type != args[i].type) return false;
    const std::string name = args[i].name;
    // Matching by name lets one loop serve all three layouts; SetText reads a null string as empty
    // and cuts long text at a UTF-8 character boundary.
    if (name == "model")
      QelGimp::SetText(values.model, param.data.d_string);
    else if (name == "prompt")
      QelGimp::SetText(values.prompt, param.data.d_string);
    else if (name == "negative-prompt")
      QelGimp::SetText(values.negativePrompt, param.data.d_string);
    else if (name == "aspect-ratio")
      QelGimp::SetText(values.aspectRatio, param.data.d_string);
    else if (name == "strength")
      values.strength = param.data.d_float;
    else if (name == "guidance")
      values.guidance = param.data.d_float;
    else if (name == "seed")
      values.seed = param.data.d_int32;
    else if (name == "random-seed")
      values.randomSeed = param.data.d_int32;
  }
  return true;
}

// The values remembered for `procedure`, unless they were stored by another
// version (another size), which GIMP would copy past the end of `values`.
void LoadValues(const char* procedure, ToolValues& values) {
  if (gimp_get_data_size(procedure) != static_cast<gint>(sizeof values)) return;
  gimp_get_data(procedure, &values);
  // Texts end inside their fields whatever was stored.
  values.model[sizeof values.model - 1] = '\0';
  values.prompt[sizeof values.prompt - 1] = '\0';
  values.negativePrompt[sizeof values.negativePrompt - 1] = '\0';
  values.aspectRatio[sizeof values.aspectRatio - 1] = '\0';
}

// Handles every call of the three procedures. The return array and the error text are static
// because GIMP reads them after Run returns. The default answer is a calling error with no
// message.
void Run(const gchar* name, gint count, const GimpParam* params, gint* returnCount, GimpParam** returnValues) {
  static GimpParam values[2];
  static std::string error;
  *returnCount = 1;
  *returnValues = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  // Any failure carries its text as a string second value, so the reply grows to two values.
  auto fail = [&](GimpPDBStatusType status, std::string text) {
    error = std::move(text);
    values[0].data.d_status = status;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(error.c_str());
    *returnCount = 2;
  };

  const ToolInfo* tool = QelGimp::FindTool(name);
  // An unknown procedure or too few arguments ends with the bare calling error, before
  // `params[0..2]` is read.
  if (tool == nullptr || count < static_cast<gint>(std::size(kLeadingArgs))) return;
  const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const gint32 image = params[1].data.d_image;
  const gint32 drawable = params[2].data.d_drawable;
  // GEGL is set up before any pixel work in RunTool.
  gegl_init(nullptr, nullptr);

  ToolValues toolValues;
  // Arguments a layout lacks, such as strength for Generate, keep the ToolValues defaults.
  if (mode == GIMP_RUN_NONINTERACTIVE) {
    if (!ReadArgs(*tool, count, params, toolValues)) return fail(GIMP_PDB_CALLING_ERROR, "Wrong arguments");
  } else {
    // Interactive and last-values calls start from what the last successful call stored.
    LoadValues(tool->procedure, toolValues);
  }
  QelGimp::ToolOutcome outcome;
  try {
    // Without a display (gimp -i) an interactive call runs with the last values.
    if (mode == GIMP_RUN_INTERACTIVE && gimp_display_name() != nullptr) {
      gimp_ui_init("qelgenai", FALSE);
      // Cancelling returns before gimp_set_data, so the dialog's edits are not remembered.
      if (!QelGimp::ShowToolDialog(*tool, toolValues)) {
        values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
      }
    }
    outcome = QelGimp::RunTool(*tool, image, drawable, toolValues);
  } catch (const std::exception& exception) {
    // The catalogue and credits queries pass on the command layer's exceptions.
    outcome.error = exception.what();
  }
  if (outcome.layer == -1) {
    // Only calls with a user get a message box; a non-interactive caller gets just the status and
    // the text.
    if (mode != GIMP_RUN_NONINTERACTIVE) g_message("%s: %s", tool->title, outcome.error.c_str());
    return fail(GIMP_PDB_EXECUTION_ERROR, outcome.error);
  }
  // Values are stored only after a success, and this includes values passed as non-interactive
  // arguments.
  gimp_set_data(tool->procedure, &toolValues, sizeof toolValues);
  if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  values[1].type = GIMP_PDB_LAYER;
  values[1].data.d_layer = outcome.layer;
  *returnCount = 2;
}

}  // namespace

// The plug-in has no init or quit hook, only Query and Run.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
