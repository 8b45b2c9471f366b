#pragma once

#include <string_view>

// What the host knows about a tool class beyond what its declarations say, keyed by
// class ID and by the ID of a control or an image link. A declaration has no tag for a
// value that is a size as a fraction of the image width, for an output that holds data
// rather than colour, for what a control does in a few words, or for the role a link
// has in the separation; until one exists, this one table holds them, and a class it
// does not list has none of them.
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

// The role each link of a class has in separating an image into its layers and in
// recombining them. IDs are C strings, as the host's lookups take them.
struct ClassFacts {
  const char* classID;
  // The layers: the tone (the input blurred) and the detail (centred on 0.5).
  const char* tone;
  const char* detail;
  // The controls the recombination reads (render/Recombination.h): the colour mode, its
  // HSV components and the channels the output changes.
  const char* colorspace;
  const char* hue;
  const char* sat;
  const char* val;
  const char* red;
  const char* green;
  const char* blue;
  // The controls the separation alone reads, which the layers were made with: the blur
  // sizes the detail is taken above and the tone is made with, and the detail's strength.
  const char* detailSize;
  const char* toneSize;
  const char* detailStrength;
};

// The facts of a class as a whole; null for a class not listed.
const ClassFacts* ClassFactsOf(std::string_view classID);
