#include "gimp/Dialog.h"

#include <libgimp/gimpui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/Error.h"
#include "gimp/Procedure.h"

namespace {

struct DialogState {
  FilterSettings* settings = nullptr;
  LayerRender* render = nullptr;
  std::vector<varnel::OutputInfo> outputs;
  GtkWidget* dialog = nullptr;
  GtkWidget* preview = nullptr;
  GtkWidget* show = nullptr;     // which output the preview shows
  GtkWidget* message = nullptr;  // why OK is off, or a render's error
  std::vector<unsigned char> display;
};

// A widget's link to the setting it sets.
struct ControlLink {
  DialogState* state;
  ControlSetting* setting;
};

void Refresh(DialogState& state) {
  const std::string refusal = state.settings->StackRefusal();
  gtk_label_set_text(GTK_LABEL(state.message), refusal.c_str());
  gtk_dialog_set_response_sensitive(GTK_DIALOG(state.dialog), GTK_RESPONSE_OK, refusal.empty());
  gimp_preview_invalidate(GIMP_PREVIEW(state.preview));
}

void NumberChanged(GtkAdjustment* adjustment, ControlLink* link) {
  link->setting->value = gtk_adjustment_get_value(adjustment);
  Refresh(*link->state);
}

void ComboChanged(GtkComboBox* combo, ControlLink* link) {
  link->setting->value = std::max(0, gtk_combo_box_get_active(combo));
  Refresh(*link->state);
}

void BoxToggled(GtkToggleButton* box, ControlLink* link) {
  link->setting->value = gtk_toggle_button_get_active(box) ? 1.0 : 0.0;
  Refresh(*link->state);
}

void MasksToggled(GtkToggleButton* box, DialogState* state) { state->settings->masks = gtk_toggle_button_get_active(box); }

void ShowChanged(GtkComboBox* combo, DialogState* state) {
  const int chosen = gtk_combo_box_get_active(combo);
  if (chosen >= 0 && static_cast<size_t>(chosen) < state->outputs.size())
    state->settings->preview = state->outputs[static_cast<size_t>(chosen)].id;
  gimp_preview_invalidate(GIMP_PREVIEW(state->preview));
}

// Renders (when the settings moved) and draws the part of the chosen output the preview
// shows, through babl from the render's values to the screen's.
void Redraw(DialogState* state) {
  GimpPreview* preview = GIMP_PREVIEW(state->preview);
  try {
    state->render->Render(*state->settings);
  } catch (const varnel::Error& error) {
    gtk_label_set_text(GTK_LABEL(state->message), error.what());
    return;
  }
  const int chosen = std::max(0, gtk_combo_box_get_active(GTK_COMBO_BOX(state->show)));
  const varnel::ImageBuffer& shown = state->render->Result(state->outputs[static_cast<size_t>(chosen)].id);
  gint x = 0, y = 0, width = 0, height = 0;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &width, &height);
  width = std::min(width, state->render->Width() - x);
  height = std::min(height, state->render->Height() - y);
  if (width <= 0 || height <= 0) return;
  const LayerFormat& format = state->render->Format();
  const Babl* fish = babl_fish(format.Float(true, format.alpha), babl_format("R'G'B'A u8"));
  state->display.resize(static_cast<size_t>(width) * height * 4);
  const int channels = format.Channels();
  for (int row = 0; row < height; ++row)
    babl_process(fish, shown.pixels.data() + (static_cast<size_t>(y + row) * shown.layout.width + x) * channels,
                 state->display.data() + static_cast<size_t>(row) * width * 4, width);
  gimp_preview_area_draw(GIMP_PREVIEW_AREA(gimp_preview_get_area(preview)), 0, 0, width, height, GIMP_RGBA_IMAGE,
                         state->display.data(), width * 4);
}

GtkWidget* Label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  return label;
}

// One row of the table per control, in declared order.
void AddControls(DialogState& state, GtkWidget* table, std::vector<std::unique_ptr<ControlLink>>& links) {
  const double width = state.render->Width();
  int row = 0;
  for (ControlSetting& setting : state.settings->controls) {
    const varnel::ControlInfo& control = setting.control;
    links.push_back(std::make_unique<ControlLink>(ControlLink{&state, &setting}));
    ControlLink* link = links.back().get();
    const std::string tip = ControlMeaning(control);
    if (control.kind == "number") {
      // Sizes are fractions of the width for the tool, pixels for the artist.
      const double scale = control.size ? width : 1.0;
      const double lower = control.min.value_or(0.0) * scale;
      const double upper = std::max(lower + 1e-6, control.max.value_or(1.0) * scale);
      const int digits = upper - lower >= 10 ? 1 : 2;
      const double step = digits == 1 ? 0.1 : 0.01;
      GtkObject* adjustment = gimp_scale_entry_new(
          GTK_TABLE(table), 0, row, (control.name + (control.size ? " (px):" : ":")).c_str(), 200, 7, setting.value, lower, upper, step, step * 10,
          static_cast<guint>(digits), FALSE, control.size ? 0.0 : -1e6, control.size ? width : 1e6, tip.c_str(), nullptr);
      g_signal_connect(adjustment, "value-changed", G_CALLBACK(NumberChanged), link);
    } else if (control.kind == "combo") {
      GtkWidget* combo = gtk_combo_box_text_new();
      for (const std::string& entry : control.entries) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), entry.c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), static_cast<gint>(setting.value));
      gtk_widget_set_tooltip_text(combo, tip.c_str());
      gtk_table_attach(GTK_TABLE(table), Label(control.name + ":"), 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      gtk_table_attach(GTK_TABLE(table), combo, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      g_signal_connect(combo, "changed", G_CALLBACK(ComboChanged), link);
    } else if (control.kind == "checkbox") {
      GtkWidget* box = gtk_check_button_new_with_label(control.name.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), setting.value >= 0.5);
      gtk_widget_set_tooltip_text(box, tip.c_str());
      gtk_table_attach(GTK_TABLE(table), box, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      g_signal_connect(box, "toggled", G_CALLBACK(BoxToggled), link);
    } else {
      continue;  // no text controls to show
    }
    ++row;
  }
}

}  // namespace

bool RunDialog(gint32 layer, FilterSettings& settings, LayerRender& render) {
  gimp_ui_init("varnel", FALSE);
  DialogState state;
  state.settings = &settings;
  state.render = &render;
  state.outputs = render.Outputs();
  state.dialog = gimp_dialog_new("Frequency Separation (Varnel)", "varnel", nullptr, GTK_DIALOG_MODAL,
                                 gimp_standard_help_func, ProcedureName, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                 GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(state.dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient(GTK_WINDOW(state.dialog));

  GtkWidget* column = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(column), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(state.dialog))), column, TRUE, TRUE, 0);

  // Room to judge a radius: a preview larger than GIMP's usual 200 pixels (its style's size).
  gtk_rc_parse_string("style \"varnel-preview\" { GimpPreview::size = 360 }\n"
                      "class \"GimpPreview\" style \"varnel-preview\"\n");
  state.preview = gimp_drawable_preview_new_from_drawable_id(layer);
  gtk_box_pack_start(GTK_BOX(column), state.preview, TRUE, TRUE, 0);
  g_signal_connect_swapped(state.preview, "invalidated", G_CALLBACK(Redraw), &state);

  GtkWidget* showRow = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(showRow), Label("Show:"), FALSE, FALSE, 0);
  state.show = gtk_combo_box_text_new();
  int shown = 0;
  for (size_t k = 0; k < state.outputs.size(); ++k) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state.show), state.outputs[k].id.c_str());
    if (state.outputs[k].id == settings.preview) shown = static_cast<int>(k);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(state.show), shown);
  gtk_widget_set_tooltip_text(state.show, "which of the tool's outputs the preview shows");
  gtk_box_pack_start(GTK_BOX(showRow), state.show, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), showRow, FALSE, FALSE, 0);
  g_signal_connect(state.show, "changed", G_CALLBACK(ShowChanged), &state);

  GtkWidget* table = gtk_table_new(static_cast<guint>(settings.controls.size()), 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 4);
  gtk_box_pack_start(GTK_BOX(column), table, FALSE, FALSE, 0);
  std::vector<std::unique_ptr<ControlLink>> links;
  AddControls(state, table, links);

  GtkWidget* masks = gtk_check_button_new_with_mnemonic("Add a white layer _mask to each new layer");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(masks), settings.masks);
  gtk_box_pack_start(GTK_BOX(column), masks, FALSE, FALSE, 0);
  g_signal_connect(masks, "toggled", G_CALLBACK(MasksToggled), &state);

  state.message = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(state.message), TRUE);
  gtk_widget_set_size_request(state.message, 420, -1);
  gtk_misc_set_alignment(GTK_MISC(state.message), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(column), state.message, FALSE, FALSE, 0);

  gtk_widget_show_all(state.dialog);
  Refresh(state);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(state.dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(state.dialog);
  return ok;
}
