// The panel's description of the real plug-in: each control's kind as the page builds
// it, which are sizes, and the main output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "serve/PanelDescription.h"
#include "support/Console.h"

TEST(PanelDescription, EachControlHasItsKindAndTheSizesAreMarked) {
  Console console;
  ToolSource source;
  // The class name found by this scan selects the operator to create and is passed on to the
  // option and panel calls, so all three describe the same tool.
  const CommandLine first = ScanForLoading({"--plugins", VARNEL_PLUGINS});
  source.Load(PluginFolders(first), console);
  Operator& tool = source.Create(first.toolClass);
  const ToolOptions options = OptionsOf(tool, first.toolClass, OwnOptionNames());
  const nlohmann::json panel = PanelDescription(tool, first.toolClass, options, 640, 480);

  struct Expected {
    const char* id;
    const char* kind;
    bool size;
  };
  // Order counts, as controls are compared by position. Both sliders marked true are sizes, while
  // Blend is a slider without being one, so the kind alone does not decide the mark.
  const Expected expected[] = {
      {"Colorspace", "combo", false},
      {"Hue", "checkbox", false},
      {"Sat", "checkbox", false},
      {"Val", "checkbox", false},
      {"High", "slider", true},
      {"Blend", "slider", false},
      {"Low", "slider", true},
      {"2019byTavrin", "label", false},
      {"Red", "checkbox", false},
      {"Green", "checkbox", false},
      {"Blue", "checkbox", false},
  };
  const nlohmann::json& controls = panel["controls"];
  // Stops here on a different count, because the loop would otherwise index past the end of
  // expected.
  ASSERT_EQ(controls.size(), std::size(expected)) << controls.dump();
  for (size_t i = 0; i < controls.size(); ++i) {
    // Names the control in any failure below, which would otherwise show only the compared values.
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(controls[i]["id"], expected[i].id);
    EXPECT_EQ(controls[i]["kind"], expected[i].kind);
    EXPECT_EQ(controls[i]["size"], expected[i].size);
  }
  EXPECT_EQ(panel["mainOutput"], "Output");
  // The width and height passed to PanelDescription come back unchanged as the input size.
  EXPECT_EQ(panel["input"], nlohmann::json({{"width", 640}, {"height", 480}}));
}
