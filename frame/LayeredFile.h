#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/OutputImage.h"
#include "frame/FramePattern.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/RefObject.h"

class Console;
class FrameFiles;

// One multi-layer EXR of a render (--layers FILE.exr): the main output as R, G, B, A
// and its further channels, then every other output as a layer named by its ID in
// lower case, "lowfreq.R", "lowfreq.G", "lowfreq.B", "lowfreq.A", "highfreq.R" and so
// on. The layers are float, so that a recombine gives back the main output's bits; the
// main output is half where the input (or -d) is half and float otherwise.

struct LayersJob {
  std::string name;                     // as given
  std::optional<FramePattern> pattern;  // set when the job is a sequence
  std::vector<const LinkOption*> outputs;  // every output of the tool, in declared order
  std::optional<DataType> type;         // -d
  std::optional<std::string> compression;  // --compression, checked (see OutputEncoding.h)
};

// "" for the main output, "lowfreq." for the output "LowFreq".
std::string LayerPrefix(const LinkOption& link);

// Writes the outputs' images (in the job's order) laid out like `source` (data and
// display windows, pixel aspect; --compression, else the input's where it is EXR, else zip) through
// `files`, carrying `settings` (see LayersRecord) as "varnel:Settings". The file counts as written only once it reads back whole through a fresh
// reader. Output Failures name the file.
void WriteLayers(const std::string& path, const LayersJob& layers, const std::string& settings,
                 const std::vector<const Image*>& images, const InputImage& source, FrameFiles& files, Console& console);

// Reads one layer of a file as stored, with no association with alpha (a detail layer
// is data): the channels prefix + R, G, B and A (in any case), or with no such colour
// channels the one other channel (or Y) as grey. Alpha is 1 where there is none. Input
// Failures name the file and the layer.
Ref<Image> ReadLayer(const std::string& path, const std::string& prefix, Console& console);
