// What the host knows of the tool's class beyond its declarations (host/ToolClassFacts.h),
// held against the tool itself: every ID names a declaration of the sort its role needs,
// every control has exactly one role, and the layers and controls do in a render what
// their roles say.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/DataTypes.h"
#include "host/ToolClassFacts.h"
#include "render/FrequencyMath.h"
#include "tests/ToolHarness.h"

namespace {

constexpr std::string_view ToolClass = "Tavrin.Quorlin";
constexpr int Blue = 0, Green = 1, Red = 2;

const ClassFacts& Facts() {
  const ClassFacts* facts = ClassFactsOf(ToolClass);
  if (!facts) throw std::runtime_error("no facts for the tool's class");
  return *facts;
}

struct Role {
  const char* name;
  const char* id;
};

std::vector<Role> LayerRoles(const ClassFacts& facts) { return {{"tone", facts.tone}, {"detail", facts.detail}}; }

std::vector<Role> ControlRoles(const ClassFacts& facts) {
  return {{"colorspace", facts.colorspace}, {"hue", facts.hue},         {"sat", facts.sat},
          {"val", facts.val},               {"red", facts.red},         {"green", facts.green},
          {"blue", facts.blue},             {"detailSize", facts.detailSize}, {"toneSize", facts.toneSize},
          {"detailStrength", facts.detailStrength}};
}

bool IsSize(const ClassFacts& facts, std::string_view id) { return id == facts.detailSize || id == facts.toneSize; }

Ref<Image> Source(int width, int height) {
  return MakeImage(width, height, [](int x, int y, int c) {
    return 0.5f + 0.4f * std::sin(static_cast<float>(x * (c + 2)) * 0.6f + static_cast<float>(y * (4 - c)) * 0.35f);
  });
}

}  // namespace

TEST(ToolClassFacts, EachRoleNamesADeclarationOfItsSort) {
  ToolHarness harness;
  const Quorlin& tool = harness.Tool();
  const ClassFacts& facts = Facts();
  EXPECT_EQ(facts.classID, ToolClass);
  for (const Role& role : LayerRoles(facts)) {
    SCOPED_TRACE(role.name);
    ASSERT_NE(role.id, nullptr);
    EXPECT_NE(tool.FindOutput(role.id), nullptr) << role.id << " is no output of the tool";
  }
  for (const Role& role : ControlRoles(facts)) {
    SCOPED_TRACE(role.name);
    ASSERT_NE(role.id, nullptr);
    const Input* input = tool.FindInput(role.id);
    ASSERT_NE(input, nullptr) << role.id << " is no control of the tool";
    EXPECT_NE(input->Description.DataType, CLSID_DataType_Image()) << role.id << " is an image input";
  }
  EXPECT_STRNE(facts.tone, facts.detail);
}

// A control given no role would be silently left out of a recombine, or read there
// though the layers were made with it.
TEST(ToolClassFacts, EveryControlHasExactlyOneRole) {
  ToolHarness harness;
  const ClassFacts& facts = Facts();
  for (const auto& input : harness.Tool().Inputs()) {
    const LinkDescription& description = input->Description;
    if (description.DataType == CLSID_DataType_Image() || description.ControlKind == CLSID_InputControl_Label()) continue;
    int roles = 0;
    for (const Role& role : ControlRoles(facts)) roles += std::string_view(role.id) == description.ID.Text();
    EXPECT_EQ(roles, 1) << description.ID.Text();
  }
}

// The link facts agree with the roles: the sizes are the width fractions, and the detail
// is the one output that holds data.
TEST(ToolClassFacts, LinkFactsAgreeWithTheRoles) {
  ToolHarness harness;
  const ClassFacts& facts = Facts();
  for (const auto& input : harness.Tool().Inputs()) {
    if (input->Description.ControlKind == CLSID_InputControl_Label()) continue;  // shows text only
    const std::string_view id = input->Description.ID.Text();
    const LinkFacts link = FactsOf(ToolClass, id);
    EXPECT_EQ(link.widthFraction, IsSize(facts, id)) << id;
    EXPECT_FALSE(link.data) << id;
    EXPECT_FALSE(link.meaning.empty()) << id;
  }
  for (const auto& output : harness.Tool().Outputs()) {
    const std::string_view id = output->Description.ID.Text();
    const LinkFacts link = FactsOf(ToolClass, id);
    EXPECT_EQ(link.data, id == facts.detail) << id;
    EXPECT_FALSE(link.widthFraction) << id;
    EXPECT_FALSE(link.meaning.empty()) << id;
  }
}

// The tone is the input blurred by the tone's size; the detail is taken above the
// detail's size and scaled by its strength.
TEST(ToolClassFacts, TheLayersAreWhatTheRenderMakesWithTheSeparationsControls) {
  const ClassFacts& facts = Facts();
  ToolHarness harness;
  Ref<Image> source = Source(17, 9);
  harness.Connect(source.Get());
  const double toneSize = 0.2, detailSize = 0.06, strength = 1.4;
  harness.Set(facts.toneSize, toneSize);
  harness.Set(facts.detailSize, detailSize);
  harness.Set(facts.detailStrength, strength);
  auto request = harness.Render();
  Image* tone = harness.Out(*request, facts.tone);
  Image* detail = harness.Out(*request, facts.detail);
  ASSERT_TRUE(tone && detail);
  EXPECT_TRUE(SameBytes(*tone, *HostBlur(*source, toneSize)));
  const Ref<Image> detailBlur = HostBlur(*source, detailSize);
  for (int y = 0; y < source->Height(); ++y)
    for (int x = 0; x < source->Width(); ++x)
      for (int c : {Blue, Green, Red})
        ASSERT_EQ(Bits(At(*detail, x, y, c)), Bits(HighFreqValue(At(*source, x, y, c), At(*detailBlur, x, y, c), strength)))
            << x << "," << y << " channel " << c;
}

// A channel box that is off keeps the source's channel in the recombined output.
TEST(ToolClassFacts, EachChannelBoxKeepsItsChannel) {
  const ClassFacts& facts = Facts();
  struct Case {
    const char* box;
    int channel;
  };
  for (const Case& box : {Case{facts.red, Red}, Case{facts.green, Green}, Case{facts.blue, Blue}}) {
    SCOPED_TRACE(box.box);
    ToolHarness harness;
    Ref<Image> source = Source(11, 7);
    harness.Connect(source.Get());
    harness.Set(facts.detailSize, 0.03);
    harness.Set(facts.toneSize, 0.3);
    harness.Set(box.box, 0.0);
    auto request = harness.Render();
    Image* output = harness.Out(*request, "Output");
    ASSERT_NE(output, nullptr);
    for (int c : {Blue, Green, Red}) {
      int kept = 0;
      for (int y = 0; y < source->Height(); ++y)
        for (int x = 0; x < source->Width(); ++x) kept += Bits(At(*output, x, y, c)) == Bits(At(*source, x, y, c));
      if (c == box.channel)
        EXPECT_EQ(kept, source->Width() * source->Height()) << "channel " << c;
      else
        EXPECT_LT(kept, source->Width() * source->Height() / 2) << "channel " << c;
    }
  }
}

TEST(ToolClassFacts, AClassNotListedHasNone) {
  for (const char* classID : {"", "Tavrin.Quorlin2", "tavrin.quorlin", "Other.Tool"}) {
    SCOPED_TRACE(classID);
    EXPECT_EQ(ClassFactsOf(classID), nullptr);
    for (const char* link : {"High", "HighFreq", "Input"}) {
      const LinkFacts facts = FactsOf(classID, link);
      EXPECT_FALSE(facts.widthFraction || facts.data || !facts.meaning.empty()) << link;
    }
  }
  const LinkFacts unknown = FactsOf(ToolClass, "NoSuchLink");
  EXPECT_FALSE(unknown.widthFraction || unknown.data || !unknown.meaning.empty());
}
