// The GIMP plug-in: Filters > Enhance > Frequency Separation (Varnel). GIMP runs this
// program once to learn its procedure (query), then for each call (run).
#include <libgimp/gimp.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/Error.h"
#include "api/Tool.h"
#include "gimp/Dialog.h"
#include "gimp/FilterSettings.h"
#include "gimp/LayerRender.h"
#include "gimp/Procedure.h"
#include "gimp/Separation.h"

namespace {

varnel::Tool& LoadedTool() {
  static varnel::Tool tool([] {
    varnel::LoadOptions options;
    options.quiet = true;  // GIMP shows no one a plug-in's stderr
    return options;
  }());
  return tool;
}

void Query() {
  std::vector<varnel::ControlInfo> controls;
  try {
    controls = LoadedTool().Controls();
  } catch (const std::exception& failure) {
    // No tool, no procedure: GIMP starts without the filter and says why on its console.
    std::fprintf(stderr, "varnel: the GIMP filter is not available: %s\n", failure.what());
    return;
  }
  const ProcedureArguments arguments(controls);
  static const GimpParamDef results[] = {
      {GIMP_PDB_LAYER, const_cast<gchar*>("group"), const_cast<gchar*>("The group \"Frequency separation\"")},
      {GIMP_PDB_LAYER, const_cast<gchar*>("lowfreq"), const_cast<gchar*>("The layer LowFreq, the tone")},
      {GIMP_PDB_LAYER, const_cast<gchar*>("highfreq"), const_cast<gchar*>("The layer HighFreq, the detail")}};
  gimp_install_procedure(
      ProcedureName, "Frequency separation into a tone and a detail layer, with Varnel",
      "Runs Varnel's frequency separation on the layer and adds a group \"Frequency separation\" above it: "
      "\"LowFreq\" (the layer blurred by Low) under \"HighFreq\" (the detail above High, scaled by Blend, "
      "centred on mid-grey) in Linear Light, which together show Varnel's Output: with High = Low and "
      "Blend 0.5, the layer itself. Paint the tone on LowFreq and the texture on HighFreq. Sizes are in "
      "pixels. In 8, 16 and 32-bit integer precision the layers are rounded together so that the stack "
      "shows the Output's codes exactly; in floating point they hold the render's values.",
      "Varnel developers", "Varnel developers", "2027", "_Frequency Separation (Varnel)...", "RGB*, GRAY*",
      GIMP_PLUGIN, static_cast<gint>(arguments.Definitions().size()), 3, arguments.Definitions().data(), results);
  gimp_plugin_menu_register(ProcedureName, "<Image>/Filters/Enhance");
}

// The layer to run on: the drawable itself, or the layer of a layer mask.
std::optional<gint32> SourceLayer(gint32 drawable, std::string& why) {
  if (gimp_item_is_layer_mask(drawable)) drawable = gimp_layer_from_mask(drawable);
  if (!gimp_item_is_layer(drawable)) {
    why = "choose a layer: frequency separation runs on a layer, not a channel";
    return std::nullopt;
  }
  if (gimp_item_is_group(drawable)) {
    why = "choose a layer inside the group: frequency separation runs on a layer's own pixels";
    return std::nullopt;
  }
  return drawable;
}

std::string SavedSettings() {
  const gint size = gimp_get_data_size(ProcedureName);
  if (size <= 0) return {};
  std::string saved(static_cast<size_t>(size), '\0');
  gimp_get_data(ProcedureName, saved.data());
  return saved;
}

void Run(const gchar*, gint count, const GimpParam* params, gint* resultCount, GimpParam** results) {
  static GimpParam values[4];
  static std::string error;
  *results = values;
  *resultCount = 1;
  values[0].type = GIMP_PDB_STATUS;
  auto fail = [&](GimpPDBStatusType status, const std::string& why) {
    error = why;
    values[0].data.d_status = status;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error.data();
    *resultCount = 2;
  };
  if (count < 3) return fail(GIMP_PDB_CALLING_ERROR, "the procedure takes run mode, image and drawable first");
  gegl_init(nullptr, nullptr);
  const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const gint32 image = params[1].data.d_image;
  std::string why;
  const std::optional<gint32> layer = SourceLayer(params[2].data.d_drawable, why);
  if (!layer) {
    if (mode == GIMP_RUN_INTERACTIVE) g_message("%s", why.c_str());
    return fail(GIMP_PDB_EXECUTION_ERROR, why);
  }
  try {
    varnel::Tool& tool = LoadedTool();
    FilterSettings settings = FilterSettings::Starting(tool.Controls(), gimp_drawable_width(*layer));
    if (mode == GIMP_RUN_NONINTERACTIVE) {
      if (!ReadArguments(params, count, settings))
        return fail(GIMP_PDB_CALLING_ERROR, "the arguments do not match the tool's controls: see the "
                                            "procedure's description in the procedure browser");
    } else {
      settings.Restore(SavedSettings());
    }
    gimp_progress_init("Frequency separation");
    LayerRender render(*layer, tool);
    if (mode == GIMP_RUN_INTERACTIVE && !RunDialog(*layer, settings, render)) {
      values[0].data.d_status = GIMP_PDB_CANCEL;
      return;
    }
    if (const std::string refusal = settings.StackRefusal(); !refusal.empty())
      return fail(GIMP_PDB_EXECUTION_ERROR, refusal);
    gimp_progress_update(0.2);
    render.Render(settings);
    gimp_progress_update(0.7);
    const Separation made = AddSeparation(image, *layer, render, settings.masks);
    gimp_progress_update(1.0);
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    const std::string saved = settings.Saved();
    gimp_set_data(ProcedureName, saved.data(), static_cast<guint32>(saved.size()));
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    values[1].type = values[2].type = values[3].type = GIMP_PDB_LAYER;
    values[1].data.d_layer = made.group;
    values[2].data.d_layer = made.low;
    values[3].data.d_layer = made.detail;
    *resultCount = 4;
  } catch (const std::exception& failure) {
    if (mode == GIMP_RUN_INTERACTIVE) g_message("Frequency separation: %s", failure.what());
    fail(GIMP_PDB_EXECUTION_ERROR, failure.what());
  }
}

const GimpPlugInInfo PlugIn = {nullptr, nullptr, Query, Run};

}  // namespace

int main(int argc, char* argv[]) { return gimp_main(&PlugIn, argc, argv); }
