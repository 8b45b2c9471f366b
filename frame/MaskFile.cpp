/*
 * Turns the mask options into a job once, then for a frame reads the mask into a plane of floats
 * and blends outputs by it. MakeMaskJob settles the outputs and checks a mask sequence against the
 * frames before any mask is read. ReadMask then takes the file MaskFileName gives, and picks the
 * channel, resizes and inverts in that order; its values go to ApplyMask after the render has made
 * its outputs. MaskJob carries the choices between these steps and holds pointers into the tool's
 * outputs, so the ToolOptions must outlive it.
 */
#include "frame/MaskFile.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "files/OutputImage.h"
#include "host/EffectMask.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/Request.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

constexpr int Red = 2, Green = 1, Blue = 0, Alpha = 3;  // offsets in a host pixel

// The weighted sum can round a grey a little off its own value, so equal channels return as they
// are. A NaN never equals itself, falls through to the sum and stays NaN for MaskPlane to catch.
float Luminance(float r, float g, float b) {
  if (r == g && g == b) return r;
  return static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
}

std::string OutputNames(const ToolOptions& tool) {
  std::string names;
  for (const LinkOption& link : tool.outputs) names += (names.empty() ? "" : ", ") + Lowercase(link.description->ID.Text());
  return names;
}

}  // namespace

const char* MaskChannelName(MaskChannel channel) {
  switch (channel) {
    case MaskChannel::Alpha: return "A";
    case MaskChannel::Red: return "R";
    case MaskChannel::Green: return "G";
    case MaskChannel::Blue: return "B";
    case MaskChannel::Luminance: return "luminance";
    case MaskChannel::Automatic: break;
  }
  return "automatic";
}

// Needs both a pattern and a frame. A still mask has no pattern, so it gives the same name for
// every frame.
std::string MaskFileName(const MaskJob& mask, std::optional<long long> frame) {
  return mask.pattern && frame ? mask.pattern->Name(*frame) : mask.name;
}

std::optional<MaskChannel> ParseMaskChannel(std::string_view text) {
  const std::string lower = Lowercase(text);
  if (lower == "a" || lower == "alpha") return MaskChannel::Alpha;
  if (lower == "r" || lower == "red") return MaskChannel::Red;
  if (lower == "g" || lower == "green") return MaskChannel::Green;
  if (lower == "b" || lower == "blue") return MaskChannel::Blue;
  if (lower == "luminance" || lower == "luma" || lower == "l") return MaskChannel::Luminance;
  return std::nullopt;
}

// Keeps empty pieces and spaces: "output,,lowfreq" gives "output", "" and "lowfreq". Empty text
// gives one empty name, not an empty list, so MaskedOutputs looks that name up instead of falling
// back to the main output.
std::vector<std::string> ParseMaskOutputs(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  // The <= lets a trailing comma give its last, empty name: for "output," the second pass starts
  // at 7, the size, where substr is still valid, and ends with start at 8.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    names.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The result points into tool.outputs, so it holds only while that vector is neither changed nor
// destroyed.
std::vector<const LinkOption*> MaskedOutputs(const std::vector<std::string>& names, const ToolOptions& tool) {
  std::vector<const LinkOption*> outputs;
  for (const std::string& name : names) {
    auto found = std::find_if(tool.outputs.begin(), tool.outputs.end(), [&](const LinkOption& link) {
      return Lowercase(link.description->ID.Text()) == Lowercase(name);
    });
    if (found == tool.outputs.end())
      throw UsageError("--mask-outputs: no output '" + name + "' (the outputs are " + OutputNames(tool) + ")");
    // Compared by address: "output,OUTPUT" finds the same element twice and keeps it once. Listed
    // twice, it would be blended twice by ApplyMask.
    if (std::find(outputs.begin(), outputs.end(), &*found) == outputs.end()) outputs.push_back(&*found);
  }
  // An unknown name has thrown by now, so this is reached with nothing chosen only when no names
  // were given.
  if (outputs.empty())
    for (const LinkOption& link : tool.outputs)
      if (link.main) outputs.push_back(&link);
  return outputs;
}

std::optional<MaskChannel> ChosenMaskChannel(MaskChannel given, bool hasAlpha) {
  if (given == MaskChannel::Automatic) return hasAlpha ? MaskChannel::Alpha : MaskChannel::Luminance;
  if (given == MaskChannel::Alpha && !hasAlpha) return std::nullopt;
  return given;
}

// Steps by the image's own channel count, which must reach the offset read: at least 4 channels
// for Alpha, 3 for the others.
std::vector<float> MaskPlane(const Image& image, MaskChannel channel) {
  const int width = image.Width(), height = image.Height();
  const size_t channels = static_cast<size_t>(image.Channels());
  std::vector<float> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const float* pixel = image.Row(y);
    float* to = plane.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x, pixel += channels) {
      float value = 0.0f;
      switch (channel) {
        case MaskChannel::Alpha: value = pixel[Alpha]; break;
        case MaskChannel::Red: value = pixel[Red]; break;
        case MaskChannel::Green: value = pixel[Green]; break;
        case MaskChannel::Blue: value = pixel[Blue]; break;
        case MaskChannel::Luminance:
        case MaskChannel::Automatic: value = Luminance(pixel[Red], pixel[Green], pixel[Blue]); break;
      }
      // Done before any resize, whose filter would spread a NaN to its neighbours. Since inversion
      // comes later, a NaN ends as 1 under --invert-mask.
      to[x] = std::isnan(value) ? 0.0f : value;
    }
  }
  return plane;
}

// Values outside 0..1 land outside on the other side: 1.25 becomes -0.25.
void InvertMask(std::vector<float>& values) {
  for (float& value : values) value = 1.0f - value;
}

std::optional<MaskJob> MakeMaskJob(const MaskOptions& options, const ToolOptions& tool, bool sequence,
                                   const std::vector<long long>& frames, bool framesFromDisk) {
  if (options.file.empty()) {
    if (!options.outputs.empty()) throw UsageError("--mask-outputs needs a mask (--mask FILE)");
    return std::nullopt;
  }
  MaskJob mask;
  mask.name = options.file;
  mask.channel = options.channel;
  mask.invert = options.invert;
  mask.outputs = MaskedOutputs(options.outputs, tool);

  std::error_code error;
  // Tried before the pattern, so a file whose real name looks like a frame field is a still mask.
  // With the error code, a failed lookup counts as no file instead of throwing.
  if (std::filesystem::exists(mask.name, error)) return mask;
  if (sequence) mask.pattern = FramePattern::Parse(mask.name);
  if (!mask.pattern) throw InputError(mask.name + ": no such file");

  const std::vector<long long> onDisk = mask.pattern->FramesOnDisk();
  const std::string counts = " (the mask sequence has " + std::to_string(onDisk.size()) + " frames, the input " +
                             std::to_string(frames.size()) + ")";
  const std::set<long long> masked(onDisk.begin(), onDisk.end());
  for (long long frame : frames)
    if (!masked.count(frame))
      throw InputError(mask.pattern->Text() + ": no mask for frame " + std::to_string(frame) + ", " +
                       mask.pattern->Name(frame) + counts);
  // Only frames taken from disk must match both ways. With input frames 1 to 3 and masks 1 to 4,
  // mask 4 is refused here, but is ignored when the frames were chosen otherwise.
  if (framesFromDisk) {
    const std::set<long long> rendered(frames.begin(), frames.end());
    for (long long frame : onDisk)
      if (!rendered.count(frame))
        throw InputError(mask.pattern->Text() + ": frame " + std::to_string(frame) + " of the mask has no frame of the input" +
                         counts);
  }
  return mask;
}

std::vector<float> ReadMask(const MaskJob& mask, std::optional<long long> frame, int width, int height,
                            Console& console) {
  const std::string path = MaskFileName(mask, frame);
  InputImage file = InputImage::Open(path, console);
  bool hasAlpha = false;
  for (const FileChannel& channel : file.Channels()) hasAlpha = hasAlpha || channel.role == FileChannel::Role::Alpha;
  const std::optional<MaskChannel> chosen = ChosenMaskChannel(mask.channel, hasAlpha);
  if (!chosen)
    throw InputError(path + ": no alpha channel to take the mask from (--mask-channel R, G, B or luminance takes colour)");
  const MaskChannel channel = *chosen;

  const Ref<Image> image = file.Read(console);
  const int maskWidth = image->Width(), maskHeight = image->Height();
  std::vector<float> plane = MaskPlane(*image, channel);

  std::vector<float> values(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (maskWidth == width && maskHeight == height) {
    // Equal sizes mean the plane already has width x height values, so its buffer is taken over
    // without a copy.
    values = std::move(plane);
  } else {
    console.Note(path + ": mask of " + std::to_string(maskWidth) + "x" + std::to_string(maskHeight) + " (" +
                 MaskChannelName(channel) + ") resized to " + std::to_string(width) + "x" + std::to_string(height));
    // Both buffers wrap the vectors' memory, so the resize writes straight into `values`. The
    // filter width 0 asks for the filter's default, and the region makes it fill the whole frame.
    const OIIO::ImageBuf from(OIIO::ImageSpec(maskWidth, maskHeight, 1, OIIO::TypeFloat), plane.data());
    OIIO::ImageBuf to(OIIO::ImageSpec(width, height, 1, OIIO::TypeFloat), values.data());
    if (!OIIO::ImageBufAlgo::resize(to, from, "triangle", 0.0f, to.roi()))
      throw InputError(path + ": cannot resize the mask: " + to.geterror());
  }
  if (mask.invert) InvertMask(values);
  return values;
}

void ApplyMask(const MaskJob& mask, const std::vector<float>& values, const Image& input, const Request& request) {
  for (const LinkOption* link : mask.outputs) {
    const Ref<Parameter> data = request.GetOutputData(link->output);
    auto* image = dynamic_cast<Image*>(data.Get());
    // An output that is absent or not an image is passed over.
    if (!image) continue;
    // Only a pointer is passed, without a count, so `values` must hold one value for each pixel of
    // the frame.
    ApplyEffectMask(*image, input, values.data(), link->data ? MaskReference::NeutralDetail : MaskReference::Input);
  }
}
