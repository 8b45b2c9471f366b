/*
 * Answers lookups about tool classes from constant tables compiled into the program: rows of facts
 * per control or image link, and one record per class naming the link that plays each role. Both
 * lookups walk Classes, match the class ID exactly, case included, and then give either one link's
 * row or the whole record. The record and the rows share the ID constants of their namespace, so
 * an ID changed there changes in both.
 */
#include "host/ToolClassFacts.h"

#include <span>

namespace {

struct LinkRow {
  std::string_view linkID;
  LinkFacts facts;
};

// Refers to the record and the rows without copying them, so both must outlive it, as the
// namespace-scope tables below do.
struct ClassRows {
  const ClassFacts& whole;
  std::span<const LinkRow> links;
};

// The frequency-separation tool, its class and link IDs each typed once.
namespace quorlin {

constexpr const char* Class = "Tavrin.Quorlin";
constexpr const char* Colorspace = "Colorspace";
constexpr const char* Hue = "Hue";
constexpr const char* Sat = "Sat";
constexpr const char* Val = "Val";
constexpr const char* High = "High";
constexpr const char* Blend = "Blend";
constexpr const char* Low = "Low";
constexpr const char* Red = "Red";
constexpr const char* Green = "Green";
constexpr const char* Blue = "Blue";
constexpr const char* Input = "Input";
constexpr const char* Output = "Output";
constexpr const char* LowFreq = "LowFreq";
constexpr const char* HighFreq = "HighFreq";

const LinkRow Links[] = {
    {Colorspace, {false, false, "recombine in RGB, or in HSV on the ticked parts"}},
    {Hue, {false, false, "in HSV, hue from the recombined colour"}},
    {Sat, {false, false, "in HSV, saturation from the recombined colour"}},
    {Val, {false, false, "in HSV, value from the recombined colour"}},
    {High, {true, false, "blur size the detail is taken above"}},
    {Blend, {false, false, "detail strength: 0.5 with High = Low is the input to float precision"}},
    {Low, {true, false, "blur size of the tone layer"}},
    {Red, {false, false, "change Output's red (off keeps the input's)"}},
    {Green, {false, false, "change Output's green (off keeps the input's)"}},
    {Blue, {false, false, "change Output's blue (off keeps the input's)"}},
    {Input, {false, false, "the image to separate"}},
    {Output, {false, false, "the tone with the detail added back"}},
    {LowFreq, {false, false, "the tone, the input blurred by Low"}},
    {HighFreq, {false, true, "the detail above High, scaled by Blend, centred on 0.5"}},
};

// Filled by position in the order of ClassFacts' members. All are C strings, so two swapped
// entries would still compile; note that High, the detail's size, comes before Low, the tone's.
const ClassFacts Whole = {Class, LowFreq, HighFreq, Colorspace, Hue, Sat, Val, Red, Green, Blue, High, Low, Blend};

}  // namespace quorlin

const ClassRows Classes[] = {{quorlin::Whole, quorlin::Links}};

}  // namespace

LinkFacts FactsOf(std::string_view classID, std::string_view linkID) {
  for (const ClassRows& rows : Classes)
    if (rows.whole.classID == classID)
      for (const LinkRow& row : rows.links)
        if (row.linkID == linkID) return row.facts;
  // Reached for an unlisted class and for an unlisted link of a listed class alike: both flags
  // false, the meaning empty.
  return {};
}

const ClassFacts* ClassFactsOf(std::string_view classID) {
  for (const ClassRows& rows : Classes)
    if (rows.whole.classID == classID) return &rows.whole;
  return nullptr;
}
