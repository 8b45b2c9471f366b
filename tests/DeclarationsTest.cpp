/*
 * Checks what the tool declares to its host: its pages, its inputs and outputs in order, and the
 * exact tag list of each. The first test compares the tool's links with tables written out by
 * hand, turning each expected tag into the 64-bit word it is stored as. The second looks at the
 * parsed descriptions and the starting values of a newly made tool. A change to a declaration,
 * even to the order of its tags, needs the same change in the tables here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "host/DataTypes.h"
#include "tests/ToolHarness.h"

namespace {

// One expected tag: its number and its value written out by kind.
struct Expected {
  // The number also determines the kind, through KindOfTag, and so which of the fields below is
  // read.
  uint32_t tag;
  double number = 0.0;          // integer and double tags
  const char* text = nullptr;   // text tags
  const FuID* id = nullptr;     // identifier tags
};

// Integers go through int64_t so that a negative one is sign-extended; converting a negative
// double straight to unsigned is undefined. Doubles keep their bit pattern, so 1.0 becomes
// 0x3FF0000000000000 while the integer 1 stays 1. Text gives 0 and is compared by its characters
// elsewhere.
uint64_t WordOf(const Expected& e) {
  switch (KindOfTag(e.tag)) {
    case TagKind::Integer: return static_cast<uint64_t>(static_cast<int64_t>(e.number));
    case TagKind::Double: return std::bit_cast<uint64_t>(e.number);
    case TagKind::Identifier: return e.id->Word();
    default: return 0;
  }
}

struct Declaration {
  // Null where the display name is not compared.
  const char* name;
  const char* id;
  int page;
  std::vector<Expected> tags;
};

}  // namespace

TEST(Declarations, ReadBackInPanelOrderWithExactlyTheirTags) {
  ToolHarness harness;
  const Quorlin& tool = harness.Tool();
  EXPECT_EQ(tool.Pages(), (std::vector<std::string>{"Settings", "Channels"}));

  // The tables below keep pointers to these identifiers, so they have to outlive the checks.
  const FuID number = CLSID_DataType_Number(), text = CLSID_DataType_Text(), image = CLSID_DataType_Image();
  const FuID combo = CLSID_InputControl_Combo(), checkbox = CLSID_InputControl_Checkbox();
  const FuID slider = CLSID_InputControl_Slider(), label = CLSID_InputControl_Label();
  const Expected numberType{0x88020000, 0, nullptr, &number};
  const std::vector<Expected> componentBox = {numberType, {0x80030000, 0, nullptr, &checkbox}, {0x20030001, 1.0},
                                              {0x20030000, 0.0}, {0x20030004, 1.0}, {0x20040007, 1.0}};
  // Unlike componentBox this has no 0x20030001 and 0x20030000 tags. The widths passed in, 0.33,
  // 0.34 and 0.33, add up to 1.
  auto channelBox = [&](double width) {
    return std::vector<Expected>{numberType, {0x80030000, 0, nullptr, &checkbox}, {0x20030004, 1.0}, {0x20040007, width}};
  };
  // Inputs and outputs are numbered separately, so both "Input" and "Output" have link 1.
  auto imageLink = [&](int link) {
    return std::vector<Expected>{{0x88020000, 0, nullptr, &image}, {0x10020001, static_cast<double>(link)}};
  };
  // Order counts for the inputs and for the tags within each. A tag may repeat, as 0x38040000 does
  // for the two combo entries.
  const std::vector<Declaration> inputs = {
      {"Color Space", "Colorspace", 0,
       {numberType, {0x80030000, 0, nullptr, &combo}, {0x38040000, 0, "RGB"}, {0x38040000, 0, "HSV"},
        {0x10050000, 1}, {0x20030001, 1.0}, {0x20030000, 0.0}, {0x20030004, 0.0}, {0x1003000a, 1},
        {0x20040007, 1.0}}},
      {"Hue", "Hue", 0, componentBox},
      {"Sat", "Sat", 0, componentBox},
      {"Val", "Val", 0, componentBox},
      {"High", "High", 0, {numberType, {0x80030000, 0, nullptr, &slider}, {0x20030000, 0.0}, {0x20030001, 0.01}}},
      {"Blend", "Blend", 0,
       {numberType, {0x80030000, 0, nullptr, &slider}, {0x20030000, 0.0}, {0x20030001, 3.0}, {0x20030004, 1.0}}},
      {"Low", "Low", 0, {numberType, {0x80030000, 0, nullptr, &slider}, {0x20030000, 0.0}, {0x20030001, 0.1}}},
      {nullptr, "2019byTavrin", 0,
       {{0x88020000, 0, nullptr, &text}, {0x80030000, 0, nullptr, &label}, {0x20030004, 1.0}, {0x20040007, 1.0}}},
      {"Red", "Red", 1, channelBox(0.33)},
      {"Green", "Green", 1, channelBox(0.34)},
      {"Blue", "Blue", 1, channelBox(0.33)},
      {"Input", "Input", 1, imageLink(1)},
  };
  const std::vector<Declaration> outputs = {
      {"Output", "Output", 1, imageLink(1)}, {"LowFreq", "LowFreq", 1, imageLink(2)}, {"HighFreq", "HighFreq", 1, imageLink(3)}};

  // A failed ASSERT leaves only this lambda, so the other declarations are still checked, and the
  // trace names the one that failed.
  auto check = [](const LinkDescription& actual, const Declaration& expected) {
    SCOPED_TRACE(expected.id);
    EXPECT_STREQ(actual.ID.Text(), expected.id);
    if (expected.name) {
      EXPECT_STREQ(actual.Name.Text(), expected.name);
    }
    EXPECT_EQ(actual.Page, expected.page);
    const auto& pairs = actual.Tags.Pairs();
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(pairs.size(), expected.tags.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].Tag, expected.tags[i].tag) << "tag " << i;
      // A text tag's value is a pointer, which cannot match the table's own string, so the
      // characters are compared.
      if (KindOfTag(expected.tags[i].tag) == TagKind::Text)
        EXPECT_STREQ(reinterpret_cast<const char*>(pairs[i].Value), expected.tags[i].text) << "tag " << i;
      else
        EXPECT_EQ(pairs[i].Value, WordOf(expected.tags[i])) << "tag " << i;
    }
  };
  // Stops the test on a count mismatch, before the loop could index past the shorter list.
  ASSERT_EQ(tool.Inputs().size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) check(tool.Inputs()[i]->Description, inputs[i]);
  ASSERT_EQ(tool.Outputs().size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) check(tool.Outputs()[i]->Description, outputs[i]);

  // The credit label's display text is the tool's own; it says who made it.
  EXPECT_NE(std::string(tool.FindInput("2019byTavrin")->Description.Name.Text()).find("Tavrin"), std::string::npos);
}

TEST(Declarations, ANewToolStartsAsThePanelShowsIt) {
  ToolHarness harness;
  const Quorlin& tool = harness.Tool();
  // The cast to a reference throws std::bad_cast if the input holds something other than a Number,
  // which fails the test.
  auto value = [&](const char* id) { return dynamic_cast<Number&>(*tool.FindInput(id)->Value()).Value; };
  const LinkDescription& colorspace = tool.FindInput("Colorspace")->Description;
  // The setting is the index of the chosen entry, so the entries must stay in the order of
  // ColorModes: 0 is RGB and 1 is HSV.
  EXPECT_EQ(colorspace.ComboEntries[static_cast<size_t>(value("Colorspace"))], "RGB");
  EXPECT_EQ(colorspace.ComboEntries, (std::vector<std::string>{"RGB", "HSV"}));
  for (const char* box : {"Hue", "Sat", "Val", "Red", "Green", "Blue"}) EXPECT_EQ(value(box), 1.0) << box;
  EXPECT_EQ(value("Blend"), 1.0);
  // The size sliders declare no starting value and start at 0, the host's default.
  EXPECT_FALSE(tool.FindInput("High")->Description.StartValue.has_value());
  EXPECT_EQ(value("High"), 0.0);
  EXPECT_EQ(value("Low"), 0.0);
  EXPECT_EQ(tool.FindInput("Low")->Description.RangeMax, 0.1);
  EXPECT_EQ(tool.FindInput("Input")->Value().Get(), nullptr) << "an unconnected image input reads as null";
  EXPECT_EQ(tool.FindOutput("HighFreq")->Description.LinkNumber, 3);
  EXPECT_EQ(tool.GetObjectSize(), sizeof(Quorlin));
}
