#pragma once

#include <string_view>

// What the host knows about a tool class beyond what its declarations say, keyed by
// class ID and by the ID of a control or an image link. A declaration has no tag for a
// value that is a size as a fraction of the image width, for an output that holds data
// rather than colour, or for what a control does in a few words; until one exists, this
// one table holds them, and a class it does not list has none of them.
struct LinkFacts {
  // A control whose value is a size as a fraction of the image width (see
  // GaussianBlur.h), so that it may also be given in pixels of the input.
  bool widthFraction = false;
  // An image output that holds data (detail centred on 0.5) rather than colour: never
  // colour-converted, and kept in float where a format holds it.
  bool data = false;
  // What the control or link does, in a few words, for help texts; empty when unknown.
  std::string_view meaning;
};

// The facts for one control or image link of a class; all empty for ones not listed.
LinkFacts FactsOf(std::string_view classID, std::string_view linkID);
