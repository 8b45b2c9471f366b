#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

// How one file's pixels become a host image's, decided once per file from its header,
// as the write side plans its channels: the type the library hands the rows in (the
// file's own, so that it converts nothing on its threads), where each file channel goes
// in a host pixel, whether alpha is filled in or multiplied into the colour, and how
// many rows one read call asks for. The child that decodes the file and the process
// that made the request both derive it from the same header, so it is never sent.
struct ReadPlan {
  // One file channel's place in a host pixel. A grey channel has three.
  struct Route {
    int from;  // the channel in the file's pixel
    int to;    // the offset in the host's pixel
  };

  int width = 0;
  int height = 0;
  int fileChannels = 0;
  // The file's type when all its channels share one; float otherwise (the library then
  // converts, as the channels of one pixel differ).
  OIIO::TypeDesc readType;
  size_t fileRowBytes = 0;  // one row as read
  std::vector<std::string> extras;  // the host's channels after the colour ones
  int hostChannels = 0;
  size_t hostStride = 0;  // floats from a host row to the next
  size_t hostBytes = 0;   // of the whole host image, padding included
  std::vector<Route> routes;  // in file order: a later one to the same place wins
  std::vector<int> unrouted;  // host offsets no route fills (an extra named twice): 0
  bool fillAlpha = false;     // no alpha in the file: 1
  bool premultiply = false;   // colour stored unassociated: multiplied by alpha, in float
  bool tiled = false;
  int rowsPerRead = 0;  // rows one read call asks for: a whole number of the file's tiles
};

// The plan for the first part of a file, whose header is `header`. An input Failure
// naming `path` when no channel is colour (as MapChannels).
ReadPlan PlanRead(const std::string& path, const OIIO::ImageSpec& header);
