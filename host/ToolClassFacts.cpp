/*
 * Answers what the host knows about one control or image link by scanning a constant table for the
 * pair of class ID and link ID. The table views string literals, so a returned meaning stays valid
 * for the whole run. A pair without a row gets default facts, with both flags false and an empty
 * meaning.
 */
#include "host/ToolClassFacts.h"

namespace {

struct Row {
  std::string_view classID;
  std::string_view linkID;
  LinkFacts facts;
};

// The inner braces follow LinkFacts' order, widthFraction, data, meaning: High and Low are width
// fractions, and HighFreq alone is data.
const Row Rows[] = {
    {"Tavrin.Quorlin", "Colorspace", {false, false, "recombine in RGB, or in HSV on the ticked parts"}},
    {"Tavrin.Quorlin", "Hue", {false, false, "in HSV, hue from the recombined colour"}},
    {"Tavrin.Quorlin", "Sat", {false, false, "in HSV, saturation from the recombined colour"}},
    {"Tavrin.Quorlin", "Val", {false, false, "in HSV, value from the recombined colour"}},
    {"Tavrin.Quorlin", "High", {true, false, "blur size the detail is taken above"}},
    {"Tavrin.Quorlin", "Blend", {false, false, "detail strength: 0.5 with High = Low is the input"}},
    {"Tavrin.Quorlin", "Low", {true, false, "blur size of the tone layer"}},
    {"Tavrin.Quorlin", "Red", {false, false, "change Output's red (off keeps the input's)"}},
    {"Tavrin.Quorlin", "Green", {false, false, "change Output's green (off keeps the input's)"}},
    {"Tavrin.Quorlin", "Blue", {false, false, "change Output's blue (off keeps the input's)"}},
    {"Tavrin.Quorlin", "Input", {false, false, "the image to separate"}},
    {"Tavrin.Quorlin", "Output", {false, false, "the tone with the detail added back"}},
    {"Tavrin.Quorlin", "LowFreq", {false, false, "the tone, the input blurred by Low"}},
    {"Tavrin.Quorlin", "HighFreq", {false, true, "the detail above High, scaled by Blend, centred on 0.5"}},
};

}  // namespace

LinkFacts FactsOf(std::string_view classID, std::string_view linkID) {
  for (const Row& row : Rows)
    if (row.classID == classID && row.linkID == linkID) return row.facts;
  return {};
}
