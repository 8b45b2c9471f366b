#pragma once

#include <string>

// What RenderFrame measured of one frame, for the run's report: the seconds spent
// reading (headers, checks and pixels), rendering and writing (committing included),
// and the settings record its outputs carry. A frame that fails keeps what was
// measured until then.
struct FrameStats {
  double read = 0.0;
  double render = 0.0;
  double write = 0.0;
  std::string settings;
};
