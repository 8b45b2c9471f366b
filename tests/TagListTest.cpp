/*
 * Checks identifiers and tag lists as callers use them: text becomes a FuID whose word can be
 * stored as a number and turned back, and arrays of tag and value pairs are read into a TagList
 * that is then asked by tag. Reading an array stops at TagEnd. The list keeps its own texts, while
 * a pointer tag hands back the address it was given.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "host/FuID.h"
#include "host/HostError.h"
#include "host/TagList.h"

TEST(FuID, SameTextIsSameIdentifierAndItsWordRoundTrips) {
  std::string text = "Some.Class";
  FuID a(text.c_str(), true);
  text[0] = 'X';  // the identifier keeps its own copy
  FuID b(std::string_view("Some.Class"));
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a.Text(), "Some.Class");
  EXPECT_EQ(FuID::FromWord(a.Word()), a);
  EXPECT_TRUE(FuID().IsEmpty());
  EXPECT_STREQ(FuID().Text(), "");
}

TEST(FuID, AWordThatIsNoIdentifierGivesTheEmptyOne) {
  const char stray[] = "Some.Class";
  // The last word is the address of readable text that spells a usable name, yet FuID did not hand
  // it out, so it must count as unknown.
  for (uint64_t word : {uint64_t{0}, uint64_t{8}, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stray))})
    EXPECT_TRUE(FuID::FromWord(word).IsEmpty()) << word;
}

TEST(TagList, KindIsTheTopHexDigitOfTheTag) {
  EXPECT_EQ(KindOfTag(0x10000000), TagKind::Integer);
  EXPECT_EQ(KindOfTag(0x20030004), TagKind::Double);
  // The leading 3 alone makes this Text; the digits after it do not matter.
  EXPECT_EQ(KindOfTag(0x38040000), TagKind::Text);
  EXPECT_EQ(KindOfTag(0x60020000), TagKind::Pointer);
  EXPECT_EQ(KindOfTag(0x88020000), TagKind::Identifier);
  EXPECT_THROW(DoubleTag(0x10000000, 1.0), HostError);
  EXPECT_THROW(IntegerTag(0x38040000, 1), HostError);
}

TEST(TagList, ReadsPairsUpToTheEndAndKeepsRepeatsInOrder) {
  int marker = 0;
  const FuID id("Number");
  std::string first = "RGB", second = "HSV";
  const TagPair pairs[] = {IdentifierTag(0x88020000, id), TextTag(0x38040000, first.c_str()),
                           TextTag(0x38040000, second.c_str()), IntegerTag(0x10050000, -7),
                           DoubleTag(0x20030001, 0.01), PointerTag(0x60020000, &marker),
                           TagEnd, IntegerTag(0x10000000, 99)};
  TagList list(pairs, false);
  first = "xxx";  // texts are copied
  second = "yyy";

  ASSERT_EQ(list.Size(), 6u);
  EXPECT_EQ(list.Pairs()[0].Tag, 0x88020000u);
  EXPECT_EQ(list.Pairs()[0].Value, id.Word());
  EXPECT_EQ(list.Count(0x38040000), 2u);
  EXPECT_EQ(list.AllTexts(0x38040000), (std::vector<std::string>{"RGB", "HSV"}));
  EXPECT_STREQ(list.GetText(0x38040000), "RGB");
  EXPECT_EQ(list.GetInteger(0x10050000), -7);
  EXPECT_EQ(std::bit_cast<uint64_t>(list.GetDouble(0x20030001)), std::bit_cast<uint64_t>(0.01));
  EXPECT_EQ(list.GetPointer(0x60020000), &marker);
  EXPECT_EQ(list.GetIdentifier(0x88020000), id);
  EXPECT_FALSE(list.Has(0x10000000)) << "pairs after the end pair are not read";
  EXPECT_EQ(list.GetInteger(0x10000000, 42), 42);
  EXPECT_EQ(list.GetText(0x30000002), nullptr);

  TagList copy = list;  // copies share the texts safely
  // Emptying the original shows that the copy does not depend on it for its texts.
  list = TagList();
  EXPECT_STREQ(copy.GetText(0x38040000), "RGB");
}

TEST(TagList, RefusesATagWordWithBitsAboveTheLow32) {
  // The low 32 bits alone are a valid integer tag, so cutting the word to 32 bits would wrongly
  // accept it.
  const TagPair pairs[] = {{0x100000000ull | 0x10000000u, 1}, TagEnd};
  EXPECT_THROW(TagList(pairs, false), HostError);
}
