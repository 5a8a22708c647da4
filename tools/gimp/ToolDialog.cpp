/*
 * Builds and runs the modal GTK dialog in which the user sets a tool's options before a run.
 * ShowToolDialog reads the model catalogue for the tool's use case and creates widgets prefilled
 * from ToolValues. It keeps the widgets and the model and aspect-ratio lists in a DialogState,
 * whose address the signal handlers receive. Changing the model refills the ratio combo, the
 * Random box enables or disables the seed, and the accept button asks the credits service to
 * record acceptance. When the dialog ends with OK, the widgets' values are copied back into
 * ToolValues.
 */
#include "ToolDialog.h"

#include <QelGenAI/CreditsCommand.h>
#include <QelHost/HostQueries.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace QelGimp {
namespace {

// The user's language for the models' display names, from the locale GIMP
// runs in ("de_DE.UTF-8" reads as de-de), unless QELGENAI_LANG says otherwise.
void UseLocaleLanguage() {
  if (g_getenv("QELGENAI_LANG") != nullptr) return;
  const gchar* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr) return;
  // Only the first, most preferred language name is used.
  std::string tag = names[0];
  // Cuts at the first '.' or '@', dropping encoding and modifier; with neither present, npos keeps
  // the whole name.
  tag = tag.substr(0, tag.find_first_of(".@"));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  const uint16_t langId = QelHost::LangIdFromText(QelFromUtf8(tag));
  // An unrecognised tag yields 0 and leaves the UI language as it was.
  if (langId != 0) QelHost::SetUILanguage(langId);
}

// models lists the model combo's entries in order, and ratios holds exactly the entries now in the
// ratio combo. FillRatios relies on that count to empty the combo. ratio and seed stay null for
// background removal, which builds no such widgets.
struct DialogState {
  const ToolInfo* tool = nullptr;
  std::vector<const AITools::Model*> models;
  std::vector<AITools::AspectRatio> ratios;  // the chosen model's
  GtkWidget* model = nullptr;
  GtkWidget* ratio = nullptr;
  GtkWidget* credits = nullptr;
  GtkWidget* accept = nullptr;
  GtkWidget* seed = nullptr;
  GtkWidget* dialog = nullptr;
};

const AITools::Model* ChosenModel(const DialogState& state) {
  const gint index = gtk_combo_box_get_active(GTK_COMBO_BOX(state.model));
  // An empty or unset combo reports -1, which also yields null.
  if (index < 0 || static_cast<size_t>(index) >= state.models.size()) return nullptr;
  return state.models[static_cast<size_t>(index)];
}

void ShowCredits(DialogState& state, const KelvoCreditsCommandResponse& reply) {
  std::string text;
  // The legal notice is checked first, so an unaccepted notice hides any error or count. The
  // accept button is visible exactly while the notice is unaccepted.
  if (!reply.legalNoticeAccepted) {
    text = "The service's legal notice has not been accepted yet.";
  } else if (!reply.success) {
    text = "Credits unknown: " + QelToUtf8(reply.error);
  } else {
    text = "Your credits: " + std::to_string(reply.count);
  }
  gtk_label_set_text(GTK_LABEL(state.credits), text.c_str());
  gtk_widget_set_visible(state.accept, !reply.legalNoticeAccepted);
}

// The aspect ratios of the chosen model, the one named in `keep` chosen.
void FillRatios(DialogState& state, const std::string& keep) {
  if (state.ratio == nullptr) return;
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(state.ratio);
  // The old entries are removed before state.ratios is replaced, because its size is the number of
  // entries the combo holds; removing index 0 that many times empties the combo.
  for (size_t i = 0; i < state.ratios.size(); ++i) gtk_combo_box_text_remove(combo, 0);
  const AITools::Model* model = ChosenModel(state);
  state.ratios = model != nullptr ? model->GetAspectRatioList() : std::vector<AITools::AspectRatio>{};
  gint active = 0;
  for (size_t i = 0; i < state.ratios.size(); ++i) {
    const std::string ratio = QelToUtf8(state.ratios[i].ratio);
    const std::string label = QelToUtf8(state.ratios[i].displayName) + " (" + ratio + ")";
    gtk_combo_box_text_append_text(combo, label.c_str());
    // The ratio whose string equals keep becomes active; for example, "16:9" is kept across a
    // model change when the new model offers it. Otherwise the first ratio is chosen, and with
    // none the combo is left unset and disabled.
    if (ratio == keep) active = static_cast<gint>(i);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), state.ratios.empty() ? -1 : active);
  gtk_widget_set_sensitive(state.ratio, !state.ratios.empty());
}

void OnModelChanged(GtkComboBox*, gpointer data) {
  DialogState& state = *static_cast<DialogState*>(data);
  std::string keep;
  // The current choice is read before FillRatios rewrites state.ratios, so its ratio string can be
  // carried over.
  const gint index = state.ratio != nullptr ? gtk_combo_box_get_active(GTK_COMBO_BOX(state.ratio)) : -1;
  if (index >= 0 && static_cast<size_t>(index) < state.ratios.size()) {
    keep = QelToUtf8(state.ratios[static_cast<size_t>(index)].ratio);
  }
  FillRatios(state, keep);
}

void OnAccept(GtkButton*, gpointer data) {
  DialogState& state = *static_cast<DialogState*>(data);
  // Nothing may unwind through GTK's frames: the failure is shown instead.
  try {
    CreditsCommand command;
    ShowCredits(state, command.AcceptAILegalNotice());
  } catch (const std::exception& exception) {
    gtk_label_set_text(GTK_LABEL(state.credits), exception.what());
  }
}

void OnRandomToggled(GtkToggleButton* toggle, gpointer data) {
  // The seed can be edited only while Random is off.
  gtk_widget_set_sensitive(static_cast<DialogState*>(data)->seed, !gtk_toggle_button_get_active(toggle));
}

// The dialog goes however the call ends; GTK owns the widgets inside it.
struct DestroyWidget {
  void operator()(GtkWidget* widget) const noexcept { gtk_widget_destroy(widget); }
};
using DialogPtr = std::unique_ptr<GtkWidget, DestroyWidget>;

GtkWidget* Entry(const char* text) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
  // Pressing Enter in the entry triggers the dialog's default response, which is OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return entry;
}

GtkWidget* Spin(double value, double low, double high, double step, guint digits) {
  GtkWidget* spin = gtk_spin_button_new_with_range(low, high, step);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), digits);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
  return spin;
}

}  // namespace

bool ShowToolDialog(const ToolInfo& tool, ToolValues& values) {
  UseLocaleLanguage();
  DialogState state;
  state.tool = &tool;
  state.models = Utils().GetModels(tool.useCase);

  // Declared after state, so the dialog, whose handlers hold &state, is destroyed before state
  // goes out of scope.
  const DialogPtr dialog(gimp_dialog_new(tool.title, "qelgenai", nullptr, GtkDialogFlags(0), gimp_standard_help_func,
                                         tool.procedure, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                                         nullptr));
  state.dialog = dialog.get();
  gtk_dialog_set_default_response(GTK_DIALOG(state.dialog), GTK_RESPONSE_OK);
  gimp_window_set_transient(GTK_WINDOW(state.dialog));

  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(state.dialog))), box, TRUE, TRUE, 0);

  GtkWidget* table = gtk_table_new(8, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  int row = 0;

  state.model = gtk_combo_box_text_new();
  // When no internal name matches values.model, the first model is chosen.
  gint chosen = 0;
  for (size_t i = 0; i < state.models.size(); ++i) {
    const AITools::Model& model = *state.models[i];
    // For example, cost 1 gives "Name (1 credit)" and cost 3 gives "Name (3 credits)".
    const std::string label = QelToUtf8(model.GetDisplayName(false)) + " (" + std::to_string(model.GetCost()) +
                              (model.GetCost() == 1 ? " credit)" : " credits)");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state.model), label.c_str());
    if (QelToUtf8(model.GetInternalName()) == values.model) chosen = static_cast<gint>(i);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(state.model), state.models.empty() ? -1 : chosen);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Model:", 0.0, 0.5, state.model, 2, FALSE);

  GtkWidget* prompt = nullptr;
  GtkWidget* negative = nullptr;
  GtkWidget* strength = nullptr;
  GtkWidget* guidance = nullptr;
  GtkWidget* random = nullptr;
  // Background removal shows only the model choice. The prompt, ratio, guidance, seed and Random
  // widgets exist only for the other tools, and a null prompt marks their absence when values are
  // read back.
  if (tool.tool != Tool::RemoveBackground) {
    prompt = Entry(values.prompt);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Prompt:", 0.0, 0.5, prompt, 2, FALSE);
    negative = Entry(values.negativePrompt);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Negative prompt:", 0.0, 0.5, negative, 2, FALSE);
    state.ratio = gtk_combo_box_text_new();
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Aspect ratio:", 0.0, 0.5, state.ratio, 2, FALSE);
    FillRatios(state, values.aspectRatio);
    if (tool.tool == Tool::Remix) {
      strength = Spin(values.strength, 0.0, 1.0, 0.05, 2);
      gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Strength:", 0.0, 0.5, strength, 1, TRUE);
    }
    guidance = Spin(values.guidance, 0.0, 30.0, 0.5, 1);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Guidance:", 0.0, 0.5, guidance, 1, TRUE);
    // The range runs from 0 to the largest int32 with no decimals, so reading the value as int
    // stays in range.
    state.seed = Spin(values.seed, 0.0, std::numeric_limits<int32_t>::max(), 1.0, 0);
    // The seed spans one column so the Random box fits beside it in column 2; row advances only
    // after both are placed.
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, "S_eed:", 0.0, 0.5, state.seed, 1, TRUE);
    random = gtk_check_button_new_with_mnemonic("_Random");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(random), values.randomSeed != 0);
    gtk_widget_set_sensitive(state.seed, values.randomSeed == 0);
    gtk_table_attach(GTK_TABLE(table), random, 2, 3, static_cast<guint>(row), static_cast<guint>(row + 1), GTK_FILL,
                     GTK_FILL, 0, 0);
    gtk_widget_show(random);
    g_signal_connect(random, "toggled", G_CALLBACK(OnRandomToggled), &state);
    ++row;
    // Connected after the initial set_active and FillRatios, so that setup does not run
    // OnModelChanged.
    g_signal_connect(state.model, "changed", G_CALLBACK(OnModelChanged), &state);
  }

  // The catalogue's failure, or the credits and the legal notice.
  GtkWidget* status = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
  state.credits = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(state.credits), TRUE);
  gtk_misc_set_alignment(GTK_MISC(state.credits), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(status), state.credits, TRUE, TRUE, 0);
  state.accept = gtk_button_new_with_mnemonic("Accept the _legal notice");
  gtk_box_pack_start(GTK_BOX(status), state.accept, FALSE, FALSE, 0);
  g_signal_connect(state.accept, "clicked", G_CALLBACK(OnAccept), &state);
  gtk_widget_show_all(box);
  // Without models, OK is made insensitive and the accept button hidden, so the dialog can only be
  // cancelled. Otherwise the current credits are fetched before the dialog is shown.
  if (state.models.empty()) {
    gtk_label_set_text(GTK_LABEL(state.credits), NoModelsText(tool).c_str());
    gtk_widget_hide(state.accept);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(state.dialog), GTK_RESPONSE_OK, FALSE);
  } else {
    CreditsCommand command;
    ShowCredits(state, command.GetCount());
  }
  gtk_widget_show(state.dialog);

  // Any response other than OK, including closing the window, leaves values untouched.
  const bool ok = gimp_dialog_run(GIMP_DIALOG(state.dialog)) == GTK_RESPONSE_OK;
  if (ok) {
    const AITools::Model* model = ChosenModel(state);
    // With no model chosen, an empty name is stored.
    SetText(values.model, model != nullptr ? QelToUtf8(model->GetInternalName()).c_str() : "");
    if (prompt != nullptr) {
      SetText(values.prompt, gtk_entry_get_text(GTK_ENTRY(prompt)));
      SetText(values.negativePrompt, gtk_entry_get_text(GTK_ENTRY(negative)));
      const gint ratio = gtk_combo_box_get_active(GTK_COMBO_BOX(state.ratio));
      // A missing or out-of-range ratio choice stores an empty string.
      SetText(values.aspectRatio, ratio >= 0 && static_cast<size_t>(ratio) < state.ratios.size()
                                      ? QelToUtf8(state.ratios[static_cast<size_t>(ratio)].ratio).c_str()
                                      : "");
      values.guidance = gtk_spin_button_get_value(GTK_SPIN_BUTTON(guidance));
      values.seed = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(state.seed));
      values.randomSeed = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(random)) ? 1 : 0;
    }
    // Only Remix has a strength widget, so other tools keep their stored strength.
    if (strength != nullptr) values.strength = gtk_spin_button_get_value(GTK_SPIN_BUTTON(strength));
  }
  return ok;
}

}  // namespace QelGimp
