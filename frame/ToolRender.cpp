#include "frame/ToolRender.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "frame/RenderTool.h"
#include "host/Link.h"

namespace {

OIIO::ImageBuf Wrap(const Image& image) {
  OIIO::ImageSpec spec(image.Width(), image.Height(), image.Channels(), OIIO::TypeDesc::FLOAT);
  const auto pixelBytes = static_cast<OIIO::stride_t>(sizeof(float) * image.Channels());
  const auto rowBytes = static_cast<OIIO::stride_t>(sizeof(float) * image.Stride());
  return OIIO::ImageBuf(spec, const_cast<float*>(image.Row(0)), pixelBytes, rowBytes);
}

}  // namespace

std::vector<Ref<Image>> RenderInMemory(Operator& tool, const ToolOptions& options, Image& input,
                                       const ControlSettings& settings, int pixelWidth, Console& console,
                                       const std::function<void(Request&)>& rendered) {
  std::vector<const Output*> outputs;
  for (const LinkOption& link : options.outputs) outputs.push_back(link.output);
  RenderSteps steps;
  steps.rendered = rendered;
  steps.pixelWidth = pixelWidth;
  const std::vector<Ref<Parameter>> made =
      RenderTool(tool, {{options.inputs.front().input, &input}}, settings, outputs, console, steps);
  std::vector<Ref<Image>> images;
  for (const Ref<Parameter>& data : made) images.push_back(Ref<Image>::Share(dynamic_cast<Image*>(data.Get())));
  return images;
}

// The image library's threads write the scaled image, and how its pool hands their work
// back is unseen by the thread sanitizer, which would take the render's later reads for
// races: in its builds the calling thread does it all (0: the library's own count).
#if defined(__SANITIZE_THREAD__)
constexpr int ResizeThreads = 1;
#else
constexpr int ResizeThreads = 0;
#endif

Ref<Image> ScaledDown(const Image& image, int width) {
  const int newWidth = std::min(width, image.Width());
  const int newHeight = std::max(1, static_cast<int>(static_cast<long long>(image.Height()) * newWidth / image.Width()));
  auto scaled = Ref<Image>::Adopt(new Image(newWidth, newHeight, image.ExtraChannels()));
  if (newWidth == image.Width()) {
    for (int y = 0; y < image.Height(); ++y)
      std::memcpy(scaled->Row(y), image.Row(y), sizeof(float) * image.Channels() * image.Width());
    return scaled;
  }
  const OIIO::ImageBuf source = Wrap(image);
  OIIO::ImageBuf target = Wrap(*scaled);
  // A box as wide as the step between new pixels: each is the mean of the pixels it
  // covers, fast and without ringing.
  const float ratio = static_cast<float>(image.Width()) / static_cast<float>(newWidth);
  if (!OIIO::ImageBufAlgo::resize(target, source, "box", ratio, {}, ResizeThreads))
    throw std::runtime_error("cannot scale the image down: " + target.geterror());
  return scaled;
}
