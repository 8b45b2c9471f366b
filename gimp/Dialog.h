#pragma once

#include <libgimp/gimp.h>

#include "gimp/FilterSettings.h"
#include "gimp/LayerRender.h"

// The filter's dialog: a live preview of the layer (Output, LowFreq or HighFreq, as the
// artist picks) over the tool's own controls, made from its declarations as the command
// line's options are (numbers as sliders, sizes in pixels, combos, checkboxes), and
// whether the new layers get masks. Returns true on OK, with `settings` as set; OK is
// off while the settings are ones the layer stack cannot show, and says why.
bool RunDialog(gint32 layer, FilterSettings& settings, LayerRender& render);
