/*
 * Decodes an image file into a packed RGB float buffer, then copies it pixel by pixel into a new
 * Image, reversing the colour order and filling alpha. Each failure throws with the path in its
 * message.
 */
#include "tests/blur/SamplePhoto.h"

#include <OpenImageIO/imageio.h>

#include <memory>
#include <stdexcept>
#include <vector>

Ref<Image> SamplePhoto(const std::string& path) {
  std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::open(path);
  if (!input) throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
  const OIIO::ImageSpec& spec = input->spec();
  if (spec.nchannels < 3) throw std::runtime_error(path + " has fewer than three channels");
  const int width = spec.width, height = spec.height;
  std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
  // Asks for channels 0 to 2 only, so a fourth channel in the file is ignored and the buffer's
  // three floats per pixel suffice.
  if (!input->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data()))
    throw std::runtime_error("cannot read " + path + ": " + input->geterror());
  Ref<Image> photo = Ref<Image>::Adopt(new Image(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float* from = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      float* to = photo->Row(y) + static_cast<size_t>(x) * photo->Channels();
      to[0] = from[2];  // blue
      to[1] = from[1];
      to[2] = from[0];  // red
      to[3] = 1.0f;
    }
  return photo;
}
